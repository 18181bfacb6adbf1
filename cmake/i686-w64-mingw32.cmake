# 32-bit Windows with Debian's MinGW-w64 compilers (package g++-mingw-w64-i686);
# the tests run the results under Wine.
#
# The tool needs no threads and is built with the win32-thread compilers, so
# that it runs on every Windows from XP SP3 on. GoogleTest needs std::mutex,
# which only the posix-thread runtime has: the unit tests are built with
# -DTAMBRIL_MINGW_THREADS=posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT TAMBRIL_MINGW_THREADS)
  set(TAMBRIL_MINGW_THREADS win32)
endif()
set(TAMBRIL_MINGW_THREADS ${TAMBRIL_MINGW_THREADS} CACHE STRING
  "Thread model of the MinGW runtime: win32 (the tool) or posix (the tests)")
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${TAMBRIL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${TAMBRIL_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Added to what the caller gives (-DCMAKE_FIND_ROOT_PATH=<prefix> finds a
# package installed there).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAMBRIL_WINE wine)
if(TAMBRIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBRIL_WINE})
endif()
