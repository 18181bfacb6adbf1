# CMake's settings for cl-like compilers, changed for Wine: no exceptions
# (libc++ then needs no runtime support for them), and none of the Windows
# SDK's libraries (the toolchain file names Wine's).
string(REPLACE "/EHsc" "" CMAKE_CXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT}")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "")
