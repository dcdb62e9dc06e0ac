# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles the engine for 32-bit Windows with Debian's mingw-w64.
# The win32 thread model is used: the engine starts no threads, and this
# variant's runtime links statically without pulling in libwinpthread.
set(MINGW_ARCH i686)
set(MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
