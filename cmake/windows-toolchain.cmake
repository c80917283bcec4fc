# Cross build for Windows x86_64 with Debian's mingw-w64 (posix threads) against the static sysroot
# of tools/windows-sysroot; programs run under Wine through tools/windows/wine.
# The sysroot: TARVIN_WINDOWS_SYSROOT (variable or environment), else the one tools/windows-sysroot
# built last.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tarvin_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tarvin_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tarvin_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_tarvin_host}-windres)
set(CMAKE_AR ${_tarvin_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tarvin_host}-ranlib CACHE FILEPATH "")

if(NOT TARVIN_WINDOWS_SYSROOT)
  if(DEFINED ENV{TARVIN_WINDOWS_SYSROOT} AND NOT "$ENV{TARVIN_WINDOWS_SYSROOT}" STREQUAL "")
    set(TARVIN_WINDOWS_SYSROOT "$ENV{TARVIN_WINDOWS_SYSROOT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(TARVIN_WINDOWS_SYSROOT "$ENV{XDG_CACHE_HOME}/tarvin-launcher/windows-sysroot")
  else()
    set(TARVIN_WINDOWS_SYSROOT "$ENV{HOME}/.cache/tarvin-launcher/windows-sysroot")
  endif()
endif()
# The symlink of tools/windows-sysroot moves on with each new sysroot; a build folder stays with
# the sysroot it was configured against.
get_filename_component(TARVIN_WINDOWS_SYSROOT "${TARVIN_WINDOWS_SYSROOT}" REALPATH)
if(NOT EXISTS "${TARVIN_WINDOWS_SYSROOT}/include")
  message(FATAL_ERROR "No Windows sysroot at ${TARVIN_WINDOWS_SYSROOT}: run tools/windows-sysroot")
endif()
set(TARVIN_WINDOWS_SYSROOT "${TARVIN_WINDOWS_SYSROOT}" CACHE PATH "The mingw-w64 sysroot" FORCE)
# try_compile projects read this file again without the cache.
set(ENV{TARVIN_WINDOWS_SYSROOT} "${TARVIN_WINDOWS_SYSROOT}")

set(CMAKE_FIND_ROOT_PATH "${TARVIN_WINDOWS_SYSROOT}" /usr/${_tarvin_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the sysroot's packages only, and the static form of each.
set(ENV{PKG_CONFIG_LIBDIR} "${TARVIN_WINDOWS_SYSROOT}/lib/pkgconfig:${TARVIN_WINDOWS_SYSROOT}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# The C and C++ runtimes and winpthreads linked in: the programs import system DLLs only (and Qt's).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

get_filename_component(_tarvin_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env "TARVIN_WINDOWS_SYSROOT=${TARVIN_WINDOWS_SYSROOT}" "${_tarvin_root}/tools/windows/wine")

# A cross-built Qt runs Debian's own moc, rcc and uic.
if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
