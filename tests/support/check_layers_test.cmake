# The layer check against a small tree built here: each case is a file with one
# include and the fault the check must print for it (none when it is allowed).
# Then the document check: the real document passes, a copy whose table says
# another rule fails.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -DDOC=<architecture.md>
#         -P check_layers_test.cmake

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
  "src/core/options/up.cpp|#include \"core/app/app.h\"|src/core/options/up.cpp: includes core/app/app.h (options may include base, options)"
  "src/core/game/nested/deep.h|#include \"core/info/info.h\"|src/core/game/nested/deep.h: includes core/info/info.h (game may include base, game)"
  "src/core/app/top.cpp|#include \"core/options/options.h\"|-"
  "src/core/release/own.cpp|#include \"core/release/sha256.h\"|-"
  "src/core/release/net.cpp|#include \"core/net/http_client.h\"|src/core/release/net.cpp: includes core/net/http_client.h (release may include base, release)"
  "src/core/update/signed.cpp|#include \"core/release/manifest.h\"|-"
  "src/core/app/flat.cpp|#include \"core/app.h\"|src/core/app/flat.cpp: includes core/app.h, which lies in no layer folder"
  "src/core/game/gtk.cpp|#include <gtk/gtk.h>|src/core/game/gtk.cpp: includes <gtk/gtk.h> (the core is free of desktop libraries)"
  "src/core/game/x11.cpp|#include <X11/Xlib.h>|src/core/game/x11.cpp: includes <X11/Xlib.h> (the core is free of desktop libraries)"
  "src/core/game/glibc.cpp|#include <glob.h>|-"
  "src/core/game/net.cpp|#include \"core/net/http_client.h\"|src/core/game/net.cpp: includes core/net/http_client.h (game may include base, game)"
  "src/core/base/win.cpp|#include <windows.h>|src/core/base/win.cpp: includes <windows.h> (the core reaches Windows through core/base/os.h)"
  "src/core/base/crt.cpp|#include <io.h>|-"
  "src/core/app/platform.cpp|#include \"platform/linux/gtk_shell.h\"|src/core/app/platform.cpp: includes platform/linux/gtk_shell.h (the core is free of platform code)"
  "src/core/extra/thing.h|#include \"core/base/error.h\"|src/core/extra/: a folder in no layer (add it to the table in check_layers.cmake)"
  "src/core/loose.cpp|#include \"core/base/error.h\"|src/core/loose.cpp: a source outside the layer folders"
  "tools/server/main.cpp|#include \"core/update/protocol.h\"|-"
  "tools/server/gtk.cpp|#include <gtk/gtk.h>|-"
  "tools/server/win.cpp|#include <windows.h>|-"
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

# The document: as it is, with a table that allows one more arrow, without its table.
execute_process(COMMAND "${CMAKE_COMMAND}" -DDOC=${DOC} -P "${CHECK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the document check failed the real document:\n${out}${err}")
endif()
file(READ "${DOC}" doc)
string(REPLACE "| `core/game/` | `core/base/` |" "| `core/game/` | `core/base/`, `core/net/` |"
       wider "${doc}")
string(REGEX REPLACE "<!-- layers:[^\n]*" "" unmarked "${doc}")
foreach(variant wider unmarked)
  if(${variant} STREQUAL doc)
    message(FATAL_ERROR "the ${variant} copy of the document is the document")
  endif()
  file(WRITE "${WORK}/${variant}.md" "${${variant}}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DDOC=${WORK}/${variant}.md -P "${CHECK}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the document check passed the ${variant} copy of the document")
  endif()
endforeach()
message(STATUS "layer check: ${n} cases and the document as expected")
