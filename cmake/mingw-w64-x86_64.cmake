# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need). Libraries come from the prefix that
# scripts/build-windows-deps.sh fills; tests run under Wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVORN_WINDOWS_DEPS=$HOME/.cache/vorn-windows-deps
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORN_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(NOT VORN_WINDOWS_DEPS)
  if(DEFINED ENV{VORN_WINDOWS_DEPS})
    set(VORN_WINDOWS_DEPS "$ENV{VORN_WINDOWS_DEPS}")
  else()
    set(VORN_WINDOWS_DEPS "$ENV{HOME}/.cache/vorn-windows-deps")
  endif()
endif()
# try_compile projects re-read this file; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${VORN_WINDOWS_DEPS} /usr/${VORN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VORN_WINDOWS_DEPS}/lib/pkgconfig:/usr/${VORN_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs need only Windows' own DLLs. -static alone does not do it for
# libraries found by path: FindZLIB would pick zlib's import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# ctest runs every .exe under Wine, in a prefix of the build's own so that a
# user's ~/.wine is never touched; scripts/test-windows.sh keeps one wineserver
# alive for the whole run and starts Wine's services before the first test (a
# persistent wineserver whose services a test started keeps that test's output
# open, and ctest waits for it).
find_program(VORN_WINE NAMES wine wine64)
if(VORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=d ${VORN_WINE})
endif()
