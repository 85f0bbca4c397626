# Windows with Debian's mingw-w64, for the target TAVRINEL_MINGW_TARGET (set
# by the file that includes this one), with the posix thread model for
# std::thread. Everything links the compiler's runtime statically, so the DLLs
# and the test programs import only system DLLs. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TAVRINEL_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRINEL_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRINEL_MINGW_TARGET}-windres)
set(CMAKE_DLLTOOL ${TAVRINEL_MINGW_TARGET}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRINEL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
if(TAVRINEL_MINGW_TARGET MATCHES "^x86_64" AND EXISTS /usr/lib/wine/wine64)
    # Debian's wine starts a 64-bit program through start.exe, which keeps
    # the console's Ctrl-C from it: run wine64 itself.
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
