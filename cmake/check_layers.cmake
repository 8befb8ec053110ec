# The layers of the core and the one rule for the includes between them.
#
# Each folder of src/core/ is a layer; the table below says which other
# layers it may include (its own folder always). It is the only statement
# of that rule: this check enforces it on every include, the libraries in
# src/core/CMakeLists.txt link the same arrows and see only the folders it
# allows, and docs/architecture.md shows it as a table that the docs check
# compares with this one. The core
# also includes no platform code: neither its own platform/ folder nor GTK,
# GDK, GLib, WebKit, X11 or Windows headers. The tools reach the core only
# through the layers named for them, so vorn-server and vorn-update stay
# free of the launcher's state and desktop.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#       prints one line per include that breaks a rule and fails if there is any
#   cmake -DDOC=<architecture.md> -P check_layers.cmake
#       fails when the document's layer table differs from the one below
#   include(check_layers.cmake)
#       from a CMakeLists: sets layers (the folders, lowest first) and
#       allowed_<layer> (what it may include, itself too), checks nothing
#
# Only includes at the start of a line count ("#include" in a comment does not).

cmake_minimum_required(VERSION 3.20)

# layer | the layers it may include besides itself ("-": none), lowest first.
set(layer_table
  "base|-"
  "net|base"                            # the HTTP client that update and info share
  "release|base"                        # SHA-256, minisign signatures, the release manifest
  "update|base net release"
  "info|base net"
  "game|base"
  "options|base"
  "app|base net update info game options release"
)
# What the tools may include of the core.
set(tools_uses base net update release)

set(layers)
foreach(row IN LISTS layer_table)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 layer)
  list(GET parts 1 uses)
  if(uses STREQUAL "-")
    set(uses "")
  endif()
  string(REPLACE " " ";" uses "${uses}")
  list(APPEND layers ${layer})
  set(uses_${layer} ${uses})
  set(allowed_${layer} ${uses} ${layer})
endforeach()
set(allowed_tools ${tools_uses})
if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()  # included for the table alone
endif()

# The table as docs/architecture.md shows it, between its two markers.
set(doc_begin "<!-- layers: checked against cmake/check_layers.cmake -->")
set(doc_end "<!-- end of layers -->")
function(doc_row out who uses)
  if(uses)
    set(names)
    foreach(u IN LISTS uses)
      list(APPEND names "`core/${u}/`")
    endforeach()
    list(JOIN names ", " text)
  else()
    set(text "nothing else")
  endif()
  set(${out} "| `${who}` | ${text} |" PARENT_SCOPE)
endfunction()
if(DOC)
  set(expected "| Folder | May include, besides itself |" "|---|---|")
  foreach(layer IN LISTS layers)
    doc_row(row "core/${layer}/" "${uses_${layer}}")
    list(APPEND expected "${row}")
  endforeach()
  doc_row(row "tools/" "${tools_uses}")
  list(APPEND expected "${row}")

  file(STRINGS "${DOC}" doc_lines)
  set(inside FALSE)
  set(found FALSE)
  set(table)
  foreach(line IN LISTS doc_lines)
    if(line STREQUAL doc_begin)
      set(inside TRUE)
      set(found TRUE)
    elseif(line STREQUAL doc_end)
      set(inside FALSE)
    elseif(inside AND NOT line STREQUAL "")
      list(APPEND table "${line}")
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "check_layers: ${DOC} has no line \"${doc_begin}\"")
  endif()
  if(NOT table STREQUAL expected)
    list(JOIN expected "\n" e)
    list(JOIN table "\n" t)
    message(FATAL_ERROR "check_layers: the layer table of ${DOC} differs from the rule.\n"
                        "It should read:\n${e}\nIt reads:\n${t}")
  endif()
  message(STATUS "check_layers: the document's layer table is the rule")
  return()
endif()

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: set ROOT to the source tree (or DOC to the document)")
endif()

# Headers of the desktop and of the Windows API, which only src/platform/ includes
# (the C runtime's own headers, <io.h> say, are no platform code).
set(desktop_headers "gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2|JavaScriptCore|X11|xcb|cairo|pango")
set(windows_headers "windows|winbase|winnt|winerror|winhttp|wininet|winsock2|ws2tcpip|winioctl|wincrypt|bcrypt|shlobj|shellapi|shlwapi|objbase|combaseapi|knownfolders|ntdef|ntstatus")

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
    elseif(core AND line MATCHES "#[ \t]*include[ \t]*<((${windows_headers})[.]h)>")
      fault("${rel}: includes <${CMAKE_MATCH_1}> (the core reaches Windows through core/base/os.h)")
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
