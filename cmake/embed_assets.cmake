# vorn_embed_assets(<target> <dir> <function>)
#
# Compiles every file below <dir> into <target> and generates the C++ function
# `const vorn::PageAssets& vorn::<function>()` (see platform/linux/page_assets.h)
# that lists them by their path relative to <dir>, "/" separated.
#
# The bytes are pulled in with the assembler's .incbin, so even large images
# cost no compile time. The object depends on every embedded file, so editing
# one rebuilds it; adding or removing a file re-runs the configure step through
# CONFIGURE_DEPENDS.
function(vorn_embed_assets target dir function)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dir}/*")
  list(SORT files)  # a stable order keeps the generated file stable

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
    string(APPEND asm
      "    \".globl ${sym}_begin\\n.hidden ${sym}_begin\\n\"\n"
      "    \".globl ${sym}_end\\n.hidden ${sym}_end\\n\"\n"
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

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}_data.cpp")
  set(content "// Generated from ${dir} by embed_assets.cmake; do not edit.
#include <cstddef>
#include <string_view>

#include \"platform/linux/page_assets.h\"

__asm__(
    \".pushsection .rodata.${function},\\\"a\\\",@progbits\\n\"
${asm}    \".popsection\\n\");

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
  # Written only when it changed, so a re-configure does not force a rebuild.
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${out}" "${content}")
  endif()
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
