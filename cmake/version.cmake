# vorn_version_source(<target>): adds a generated source defining vorn::versionText(),
# the project version plus the git commit of the tree it was built from. The
# source is refreshed on every build and rewritten only when the text changes,
# so a new commit recompiles one file.
set(VORN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/version_info.cmake)

function(vorn_version_source target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/version_info.cpp)
  set(args -DOUT=${out} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${VORN_VERSION_SCRIPT})
  add_custom_target(${target}_version_info
    COMMAND ${CMAKE_COMMAND} ${args} -P ${VORN_VERSION_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Version text"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${target}_version_info)
endfunction()
