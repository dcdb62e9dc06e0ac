# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles the Windows USI engine, tovik55.exe, with Debian's mingw-w64
# for the processor that the including toolchain file names (MINGW_ARCH:
# x86_64 or i686). The posix thread model gives std::thread, which the
# strong search's threads need; the program links its runtime (and
# libwinpthread) statically, so it needs no DLL beyond Windows' own.
set(MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# The USI engine with both searches, beside the library.
set(TOVIK55_WINDOWS_ENGINE ON CACHE BOOL "Build tovik55.exe, the Windows USI engine")
