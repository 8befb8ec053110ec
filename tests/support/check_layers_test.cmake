# The layer check against a small tree built here: each case is a file with one
# include and the fault the check must print for it (none when it is allowed).
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

set(cases
  # file | its include line | the fault expected, or "-"
  "src/core/base/down.h|#include \"core/base/error.h\"|-"
  "src/core/base/commented.h|// #include \"core/app/app.h\"|-"
  "src/core/base/up.h|#include \"core/options/ini.h\"|src/core/base/up.h: includes core/options/ini.h (base may include base)"
  "src/core/base/spaced.cpp|  #  include \"core/update/crc32.h\"|src/core/base/spaced.cpp: includes core/update/crc32.h (base may include base)"
  "src/core/update/own.cpp|#include \"core/update/crc32.h\"|-"
  "src/core/info/sideways.cpp|#include \"core/update/http_client.h\"|src/core/info/sideways.cpp: includes core/update/http_client.h (info may include base, net, info)"
  "src/core/info/net.cpp|#include \"core/net/http_client.h\"|-"
  "src/core/net/up.cpp|#include \"core/update/status.h\"|src/core/net/up.cpp: includes core/update/status.h (net may include base, net)"
  "src/core/options/up.cpp|#include \"core/app/app.h\"|src/core/options/up.cpp: includes core/app/app.h (options may include base, net, options)"
  "src/core/game/nested/deep.h|#include \"core/info/info.h\"|src/core/game/nested/deep.h: includes core/info/info.h (game may include base, net, game)"
  "src/core/app/top.cpp|#include \"core/options/options.h\"|-"
  "src/core/release/own.cpp|#include \"core/release/sha256.h\"|-"
  "src/core/release/net.cpp|#include \"core/net/http_client.h\"|src/core/release/net.cpp: includes core/net/http_client.h (release may include base, release)"
  "src/core/update/signed.cpp|#include \"core/release/manifest.h\"|-"
  "src/core/app/flat.cpp|#include \"core/app.h\"|src/core/app/flat.cpp: includes core/app.h, which lies in no layer folder"
  "src/core/game/gtk.cpp|#include <gtk/gtk.h>|src/core/game/gtk.cpp: includes <gtk/gtk.h> (the core is free of desktop libraries)"
  "src/core/game/x11.cpp|#include <X11/Xlib.h>|src/core/game/x11.cpp: includes <X11/Xlib.h> (the core is free of desktop libraries)"
  "src/core/game/glibc.cpp|#include <glob.h>|-"
  "src/core/app/platform.cpp|#include \"platform/linux/gtk_shell.h\"|src/core/app/platform.cpp: includes platform/linux/gtk_shell.h (the core is free of platform code)"
  "src/core/extra/thing.h|#include \"core/base/error.h\"|src/core/extra/: a folder in no layer (add it to the table in check_layers.cmake)"
  "src/core/loose.cpp|#include \"core/base/error.h\"|src/core/loose.cpp: a source outside the layer folders"
  "tools/server/main.cpp|#include \"core/update/protocol.h\"|-"
  "tools/server/gtk.cpp|#include <gtk/gtk.h>|-"
  "tools/server/platform.cpp|#include \"platform/linux/sysinfo_linux.h\"|-"
  "tools/server/state.cpp|#include \"core/app/app.h\"|tools/server/state.cpp: includes core/app/app.h (tools may include base, net, update, release)"
)

file(REMOVE_RECURSE "${WORK}")
set(expected)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 path)
  list(GET parts 1 include)
  list(GET parts 2 fault)
  file(WRITE "${WORK}/${path}" "// fixture\n${include}\nint x;\n")
  if(NOT fault STREQUAL "-")
    list(APPEND expected "${fault}")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${CHECK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX MATCHALL "-- [^\n]*" lines "${out}")
set(got)
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^-- " "" l "${l}")
  list(APPEND got "${l}")
endforeach()

list(SORT expected)
list(SORT got)
if(NOT got STREQUAL expected)
  string(REPLACE ";" "\n  " e "${expected}")
  string(REPLACE ";" "\n  " g "${got}")
  message(FATAL_ERROR "faults differ\nexpected:\n  ${e}\ngot:\n  ${g}")
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults")
endif()

# The same tree without its faults passes.
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 path)
  list(GET parts 2 fault)
  if(NOT fault STREQUAL "-")
    file(REMOVE "${WORK}/${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}/src/core/extra")
execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${CHECK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the check failed a tree without faults:\n${out}${err}")
endif()
list(LENGTH cases n)
message(STATUS "layer check: ${n} cases as expected")
