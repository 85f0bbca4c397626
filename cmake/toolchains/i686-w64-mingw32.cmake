# 32-bit Windows (i686) with Debian's mingw-w64: see mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAVRINEL_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
