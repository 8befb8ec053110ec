# Installation (cmake --install) and Debian packages (cpack -G DEB): one
# package per program, vorn-launcher, vorn-server and vorn-update. Build with
# -DCMAKE_INSTALL_PREFIX=/usr for packages; scripts/package-test.sh does it all.
include(GNUInstallDirs)

set(VORN_HOMEPAGE_URL "https://www.vornostrel.com/" CACHE STRING
    "Homepage named by the packages and the AppStream metainfo")
set(VORN_SCREENSHOT_URL "https://www.vornostrel.com/launcher/screenshot.png" CACHE STRING
    "Published copy of docs/screenshot.png, named by the AppStream metainfo")
set(VORN_RELEASE_DATE "2026-12-17" CACHE STRING "Date of this version, YYYY-MM-DD")
set(VORN_PACKAGE_MAINTAINER "Vorn Launcher maintainers <packages@vornostrel.com>" CACHE STRING
    "Maintainer field of the Debian packages")
# The desktop entry's file id is the launcher's GApplication id, which the
# shell also sends as the window's Wayland app_id: docks find the entry by it
# there. On X11 they go by the entry's StartupWMClass, the class the shell sets.
set(VORN_DESKTOP_ID "com.vornostrel.vorn-launcher-3f6c2a91")

set(vorn_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(vorn_components server update)

# Man pages: scdoc sources compiled and compressed at build time.
find_program(VORN_SCDOC scdoc)
function(vorn_man_page name component)
  if(NOT VORN_SCDOC)
    return()
  endif()
  set(src ${vorn_pkg}/man/${name}.1.scd)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "exec \"$0\" < \"$1\" > \"$2\"" ${VORN_SCDOC} ${src} ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${src}
    COMMENT "Man page ${name}(1)"
    VERBATIM)
  add_custom_target(${name}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
if(NOT VORN_SCDOC)
  message(WARNING "scdoc not found: no man pages (scripts/setup.sh installs it)")
endif()

# ---- vorn-launcher: program, desktop entry, icons, AppStream metainfo ----
if(TARGET vorn-launcher)
  list(PREPEND vorn_components launcher)
  install(TARGETS vorn-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT launcher)
  vorn_man_page(vorn-launcher launcher)
  configure_file(${vorn_pkg}/vorn-launcher.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/${VORN_DESKTOP_ID}.desktop @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${VORN_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT launcher)
  configure_file(${vorn_pkg}/vorn-launcher.metainfo.xml.in
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.vornostrel.launcher.metainfo.xml
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.vornostrel.launcher.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT launcher)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${vorn_pkg}/icons/${size}x${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME vorn-launcher.png COMPONENT launcher)
  endforeach()
endif()

if(VORN_BUILD_TESTS AND TARGET vorn-launcher)
  find_program(VORN_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(VORN_APPSTREAMCLI appstreamcli)
  if(VORN_DESKTOP_FILE_VALIDATE AND VORN_APPSTREAMCLI)
    add_test(NAME desktop_entry_test
             COMMAND sh -c "\"$0\" \"$1\" && \"$2\" validate --no-net \"$3\""
                     ${VORN_DESKTOP_FILE_VALIDATE}
                     ${CMAKE_CURRENT_BINARY_DIR}/packaging/${VORN_DESKTOP_ID}.desktop
                     ${VORN_APPSTREAMCLI}
                     ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.vornostrel.launcher.metainfo.xml)
    set_tests_properties(desktop_entry_test PROPERTIES LABELS unit)
  endif()
endif()

# ---- vorn-server: program, systemd unit, nginx example ----
install(TARGETS vorn-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
vorn_man_page(vorn-server server)
# The operator's signing tool ships with the server.
install(TARGETS vorn-release RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
vorn_man_page(vorn-release server)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vorn-server/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vorn-server COMPONENT server)
if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/systemd/vorn-server.service)
  # Shipped, not enabled: the operator sets the game folder first.
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/vorn-server.service
          DESTINATION lib/systemd/system COMPONENT server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
      ${vorn_pkg}/debian/vorn-server/postinst ${vorn_pkg}/debian/vorn-server/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/nginx/vorn.conf)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/nginx/vorn.conf
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vorn-server/examples/nginx COMPONENT server)
endif()

# ---- vorn-update ----
install(TARGETS vorn-update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT update)
vorn_man_page(vorn-update update)

# ---- Debian packages ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorn Ostrel")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${vorn_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VORN_HOMEPAGE_URL}")
# Library dependencies come from the programs themselves (dpkg-shlibdeps):
# runtime libraries only, never the -dev packages the build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME vorn-launcher)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION games)
# The page's texts are Thai; WebKitGTK itself comes in through shlibdeps.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_DEPENDS "fonts-thai-tlwg")
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION "launcher and updater of the game Vorn Ostrel
Brings the game's folder up to date from the game's update server, shows the
server's state and news, and starts the game. Installed for a player, it keeps
the game in ~/.local/share/VornOstrel.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME vorn-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "update server for Vorn Ostrel launchers
Serves a game folder to Vorn launchers and vorn-update: the grouped file list,
zip packages of the files a launcher asks for, the news document and signed
releases. Ships vorn-release, which signs a release of the game folder so
that launchers install only what its operator signed, a hardened systemd
unit (not enabled on install) and an nginx example.")

set(CPACK_DEBIAN_UPDATE_PACKAGE_NAME vorn-update)
set(CPACK_DEBIAN_UPDATE_PACKAGE_SECTION games)
set(CPACK_COMPONENT_UPDATE_DESCRIPTION "update a Vorn Ostrel game folder without a window
The launcher's update run on the command line, for headless machines, scripts
and tests.")

include(CPack)
