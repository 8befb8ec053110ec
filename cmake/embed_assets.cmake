# vorn_embed_assets(<target> <dir> <function>)
#
# Compiles every file below <dir> into <target> and generates the C++ function
# `const vorn::PageAssets& vorn::<function>()` (see platform/common/page_assets.h)
# that lists them by their path relative to <dir>, "/" separated.
#
# The bytes are pulled in with the assembler's .incbin, so even large images
# cost no compile time. The object depends on every embedded file, so editing
# one rebuilds it; adding or removing a file re-runs the configure step through
# CONFIGURE_DEPENDS. The assembler part is a translation unit of its own: it
# switches sections, and PE/COFF (Windows) has no .pushsection to switch back,
# so nothing the compiler emits may follow it there.
function(vorn_embed_assets target dir function)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dir}/*")
  list(SORT files)  # a stable order keeps the generated file stable

  if(WIN32)
    set(section_begin ".section .rdata$vorn_${function},\\\"dr\\\"")
    set(section_end "")
    set(hide "")
  else()
    set(section_begin ".pushsection .rodata.${function},\\\"a\\\",@progbits")
    set(section_end "    \".popsection\\n\"\n")
    set(hide ".hidden")
  endif()

  set(asm "")
  set(table "")
  set(index 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${dir}" "${file}")
    # The file names become string literals of the assembler and of C++.
    string(REPLACE "\\" "\\\\" asm_path "${file}")
    string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
    string(REPLACE "\\" "\\\\" cxx_rel "${rel}")
    string(REPLACE "\"" "\\\"" cxx_rel "${cxx_rel}")
    set(sym "vorn_${function}_${index}")
    if(hide)
      string(APPEND asm
        "    \".globl ${sym}_begin\\n${hide} ${sym}_begin\\n\"\n"
        "    \".globl ${sym}_end\\n${hide} ${sym}_end\\n\"\n")
    else()
      string(APPEND asm
        "    \".globl ${sym}_begin\\n\"\n"
        "    \".globl ${sym}_end\\n\"\n")
    endif()
    string(APPEND asm
      "    \".balign 16\\n${sym}_begin:\\n\"\n"
      "    \".incbin \\\"${asm_path}\\\"\\n\"\n"
      "    \"${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND table
      "extern \"C\" const char ${sym}_begin[];\n"
      "extern \"C\" const char ${sym}_end[];\n")
    list(APPEND entries "{\"${cxx_rel}\", {${sym}_begin, static_cast<std::size_t>(${sym}_end - ${sym}_begin)}}")
    math(EXPR index "${index} + 1")
  endforeach()

  if(index EQUAL 0)
    set(entry_list "")
    set(count 0)
    set(first "nullptr")
  else()
    list(JOIN entries ",\n    " entry_list)
    set(count ${index})
    set(first "kFiles")
  endif()

  set(blob_out "${CMAKE_CURRENT_BINARY_DIR}/${function}_blob.cpp")
  set(blob "// Generated from ${dir} by embed_assets.cmake; do not edit.
__asm__(
    \"${section_begin}\\n\"
${asm}${section_end});
")

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}_data.cpp")
  set(content "// Generated from ${dir} by embed_assets.cmake; do not edit.
#include <cstddef>
#include <string_view>

#include \"platform/common/page_assets.h\"

${table}
namespace vorn {
namespace {
")
  if(index GREATER 0)
    string(APPEND content "const PageAsset kFiles[] = {
    ${entry_list}};
")
  endif()
  string(APPEND content "}  // namespace

const PageAssets& ${function}() {
  static const PageAssets assets{${first}, ${count}};
  return assets;
}

}  // namespace vorn
")
  # Written only when they changed, so a re-configure does not force a rebuild.
  foreach(pair "out;content" "blob_out;blob")
    list(GET pair 0 path_var)
    list(GET pair 1 text_var)
    set(old "")
    if(EXISTS "${${path_var}}")
      file(READ "${${path_var}}" old)
    endif()
    if(NOT old STREQUAL "${${text_var}}")
      file(WRITE "${${path_var}}" "${${text_var}}")
    endif()
  endforeach()
  target_sources(${target} PRIVATE "${out}" "${blob_out}")
  set_source_files_properties("${blob_out}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
