# Checks that every include between the core's folders points down the layers:
#
#   base  <-  net  <-  update, info, game, options  <-  app
#   base  <-  release  <-  update, app
#
# base includes only base; net only base; the domain folders include base,
# net and themselves; app includes any of them. The core includes no platform header (its own
# platform/ folder or GTK, GLib, WebKit and X11), and the tools reach the core
# only through base, net, update and release, so vorn-server and vorn-update stay free of the
# launcher's state and desktop.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Prints one line per include that breaks a rule and fails if there is any.
# Only includes at the start of a line count ("#include" in a comment does not).

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: set ROOT to the source tree")
endif()

# The folders each core folder may include, itself included. net (the HTTP
# client that update and info share) sits on base, below the domains.
set(allowed_base base)
set(allowed_net base net)
set(allowed_update base net update release)
set(allowed_info base net info)
set(allowed_game base net game)
set(allowed_options base net options)
# release (SHA-256, minisign signatures, the release manifest) sits on base only.
set(allowed_release base release)
set(allowed_app base net update info game options release app)
set(layers base net update info game options release app)
# What the tools may include of the core.
set(allowed_tools base net update release)

set(desktop_headers "gtk|gdk|glib|gio|gobject|webkit2|JavaScriptCore|X11")

set(faults 0)
function(fault text)
  message(STATUS "${text}")
  math(EXPR n "${faults} + 1")
  set(faults ${n} PARENT_SCOPE)
endfunction()

# check_file(<file> <allowed folders> <who> <is core>): the includes of one file.
function(check_file file allowed who core)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"core/([^\"]*)\"")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^([^/]+)/")
        set(folder "${CMAKE_MATCH_1}")
        if(NOT folder IN_LIST allowed)
          list(JOIN allowed ", " may)
          fault("${rel}: includes core/${target} (${who} may include ${may})")
        endif()
      else()
        fault("${rel}: includes core/${target}, which lies in no layer folder")
      endif()
    elseif(core AND line MATCHES "#[ \t]*include[ \t]*\"(platform/[^\"]*)\"")
      fault("${rel}: includes ${CMAKE_MATCH_1} (the core is free of platform code)")
    elseif(core AND line MATCHES "#[ \t]*include[ \t]*<((${desktop_headers})[/.][^>]*)>")
      fault("${rel}: includes <${CMAKE_MATCH_1}> (the core is free of desktop libraries)")
    endif()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

set(sources "*.h;*.hpp;*.c;*.cc;*.cpp;*.inc")

file(GLOB entries LIST_DIRECTORIES true "${ROOT}/src/core/*")
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY "${entry}")
    continue()
  endif()
  get_filename_component(folder "${entry}" NAME)
  if(NOT folder IN_LIST layers)
    fault("src/core/${folder}/: a folder in no layer (add it to the table in check_layers.cmake)")
    continue()
  endif()
  set(globs)
  foreach(g IN LISTS sources)
    list(APPEND globs "${entry}/${g}")
  endforeach()
  file(GLOB_RECURSE files ${globs})
  list(SORT files)
  foreach(f IN LISTS files)
    check_file("${f}" "${allowed_${folder}}" "${folder}" TRUE)
  endforeach()
endforeach()

set(globs)
foreach(g IN LISTS sources)
  list(APPEND globs "${ROOT}/src/core/${g}")
endforeach()
file(GLOB loose ${globs})
foreach(f IN LISTS loose)
  file(RELATIVE_PATH rel "${ROOT}" "${f}")
  fault("${rel}: a source outside the layer folders")
endforeach()

set(globs)
foreach(g IN LISTS sources)
  list(APPEND globs "${ROOT}/tools/${g}")
endforeach()
file(GLOB_RECURSE files ${globs})
list(SORT files)
foreach(f IN LISTS files)
  check_file("${f}" "${allowed_tools}" "tools" FALSE)
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "check_layers: ${faults} include(s) against the layers")
endif()
message(STATUS "check_layers: every include points down the layers")
