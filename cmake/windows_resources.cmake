# The Windows programs' resources: an application manifest (DPI awareness,
# long paths, UTF-8 as the active code page, the supported systems, common
# controls 6, the execution level), the launcher's icon and a version resource
# carrying the project version. windres compiles them (CMake's RC language).

# The icon: the Linux icon's artwork, each size as drawn, made into one .ico
# at build time.
set(VORN_ICON_PNGS)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND VORN_ICON_PNGS ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}.png)
endforeach()
set(VORN_ICON ${PROJECT_BINARY_DIR}/vorn-launcher.ico)
find_program(VORN_CONVERT convert REQUIRED)
add_custom_command(OUTPUT ${VORN_ICON}
  COMMAND ${VORN_CONVERT} ${VORN_ICON_PNGS} ${VORN_ICON}
  DEPENDS ${VORN_ICON_PNGS}
  COMMENT "Launcher icon"
  VERBATIM)
add_custom_target(vorn_icon DEPENDS ${VORN_ICON})

# vorn_windows_resources(<target> <description> <execution level>)
function(vorn_windows_resources target description level)
  set(VORN_RC_NAME ${target})
  set(VORN_RC_FILE ${target})
  set(VORN_RC_DESCRIPTION ${description})
  set(VORN_RC_EXEC_LEVEL ${level})
  set(VORN_RC_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VORN_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(VORN_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(VORN_RC_ICON ${VORN_ICON})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.manifest.in ${VORN_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${VORN_ICON};${VORN_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} vorn_icon)
endfunction()

# vorn_windows_installer(): VornLauncher-Setup-<version>.exe from
# packaging/windows/installer.nsi with NSIS's makensis, when it is installed.
function(vorn_windows_installer)
  find_program(VORN_MAKENSIS makensis)
  if(NOT VORN_MAKENSIS)
    message(STATUS "makensis not found: no Windows installer")
    return()
  endif()
  set(out ${PROJECT_BINARY_DIR}/VornLauncher-Setup-${PROJECT_VERSION}.exe)
  set(script ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VORN_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DLAUNCHER=$<TARGET_FILE:vorn-launcher> -DUPDATER=$<TARGET_FILE:vorn-update>
            -DICON=${VORN_ICON} -DOUTFILE=${out} ${script}
    DEPENDS ${script} vorn-launcher vorn-update ${VORN_ICON}
    COMMENT "Windows installer"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${out})
endfunction()
