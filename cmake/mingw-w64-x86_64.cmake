# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model:
# the win32 one has no std::thread), against the Qt that
# scripts/windows/build_qt.sh puts in its cache folder. Tests run under Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# TOLMIR_WIN_QT (cache variable or environment) names the Qt folder;
# TOLMIR_WIN_CURL libcurl's (scripts/windows/build_curl.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLMIR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${TOLMIR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${TOLMIR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${TOLMIR_MINGW}-windres)

if(NOT TOLMIR_WIN_QT)
  if(DEFINED ENV{TOLMIR_WIN_QT})
    set(TOLMIR_WIN_QT "$ENV{TOLMIR_WIN_QT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TOLMIR_WIN_QT "$ENV{XDG_CACHE_HOME}/tolmirlogger/qt5-win64")
  else()
    set(TOLMIR_WIN_QT "$ENV{HOME}/.cache/tolmirlogger/qt5-win64")
  endif()
endif()
set(TOLMIR_WIN_QT "${TOLMIR_WIN_QT}" CACHE PATH "Qt 5 built for Windows (scripts/windows/build_qt.sh)")
# Try-compiles get a toolchain of their own; let them see the same Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLMIR_WIN_QT)

if(NOT TOLMIR_WIN_CURL)
  if(DEFINED ENV{TOLMIR_WIN_CURL})
    set(TOLMIR_WIN_CURL "$ENV{TOLMIR_WIN_CURL}")
  else()
    get_filename_component(TOLMIR_WIN_CURL "${TOLMIR_WIN_QT}/../curl-win64" ABSOLUTE)
  endif()
endif()
set(TOLMIR_WIN_CURL "${TOLMIR_WIN_CURL}" CACHE PATH "libcurl built for Windows (scripts/windows/build_curl.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLMIR_WIN_CURL)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLMIR_MINGW} "${TOLMIR_WIN_QT}" "${TOLMIR_WIN_CURL}")
set(CMAKE_PREFIX_PATH "${TOLMIR_WIN_QT}" "${TOLMIR_WIN_CURL}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's CMake files sit under the Qt folder, not the MinGW sysroot: with ONLY
# find_package(Qt5) would not find them.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(TOLMIR_WINE wine)
if(TOLMIR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLMIR_WINE}")
endif()
