# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55.exe for 32-bit Windows (make windows-engine32).
set(MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-engine.cmake)
