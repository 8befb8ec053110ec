# Each core library compiles with an include path that shows the core folders
# its layer may include and no other, so an include that points up fails to
# compile even when it would link. For every library a probe asks the
# preprocessor which folders it can reach (one header of each); then one real
# compile of an upward include fails where the downward one passes.
#
#   cmake -DCXX=<compiler> -DROOT=<source tree> -DINCLUDES=<include paths file>
#         -DWORK=<scratch folder> -P layer_views_test.cmake
#
# INCLUDES sets includes_<library> to that library's include path ("|"-separated).

include(${ROOT}/cmake/check_layers.cmake)
include(${INCLUDES})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(probe "")
foreach(layer IN LISTS layers)
  file(GLOB headers RELATIVE ${ROOT}/src ${ROOT}/src/core/${layer}/*.h)
  list(SORT headers)
  list(GET headers 0 header)
  string(APPEND probe "#if __has_include(\"${header}\")\nreaches ${layer}\n#endif\n")
endforeach()
file(WRITE ${WORK}/probe.cpp "${probe}")

function(include_flags out library)
  if(NOT DEFINED includes_${library})
    message(FATAL_ERROR "no include path for ${library} in ${INCLUDES}")
  endif()
  string(REPLACE "|" ";" dirs "${includes_${library}}")
  set(flags)
  foreach(d IN LISTS dirs)
    list(APPEND flags "-I${d}")
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

set(failures 0)
# library | its layer
foreach(row IN LISTS layers ITEMS "update_format|update")
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 library)
  list(GET parts -1 layer)
  include_flags(flags vorn_${library})
  execute_process(COMMAND ${CXX} -E -P -x c++ ${WORK}/probe.cpp ${flags}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe for vorn_${library} did not preprocess:\n${err}")
  endif()
  string(REGEX MATCHALL "reaches [a-z_]+" seen "${out}")
  list(TRANSFORM seen REPLACE "reaches " "")
  list(SORT seen)
  set(expected ${allowed_${layer}})
  list(SORT expected)
  if(NOT seen STREQUAL expected)
    list(JOIN seen ", " s)
    list(JOIN expected ", " e)
    message(STATUS "vorn_${library} reaches ${s}; its layer may include ${e}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The same as the compiler meets it: code of core/net including the launcher
# object fails on that include, and including its own layer's base compiles.
include_flags(flags vorn_net)
file(MAKE_DIRECTORY ${WORK}/src/core/net)
foreach(case "down|core/base/error.h|0" "up|core/app/app.h|1")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 header)
  list(GET parts 2 must_fail)
  set(source ${WORK}/src/core/net/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${source} ${flags}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(must_fail AND (rc EQUAL 0 OR NOT err MATCHES "core/app/app.h"))
    message(STATUS "core/net compiled an include of ${header} (${rc}):\n${err}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT must_fail AND NOT rc EQUAL 0)
    message(STATUS "core/net could not compile an include of ${header}:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "layer_views_test: ${failures} failure(s)")
endif()
message(STATUS "layer_views_test: every library reaches exactly what its layer may include")
