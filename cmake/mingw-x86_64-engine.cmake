# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55.exe for 64-bit Windows (make windows-engine).
set(MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-engine.cmake)
