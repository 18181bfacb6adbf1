# The program's version resource, as Windows reads it: the version of
# project() in the fixed part and in the strings, its description, the
# program's own name and the copyright line of LICENSE.
#   cmake -DREADER=version_info.exe -DEXE=tambril.exe -DEMULATOR=wine -DVERSION=...
#         -DDESCRIPTION=... -DLICENSE=... -P version_test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../test_helpers.cmake)

string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts count)
while(count LESS 4)
  list(APPEND parts 0)
  math(EXPR count "${count} + 1")
endwhile()
string(JOIN "." four ${parts})
file(STRINGS ${LICENSE} copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT copyright)
  message(FATAL_ERROR "${LICENSE} has no copyright line")
endif()

run(${EMULATOR} ${READER} ${EXE})
string(REPLACE "\r\n" "\n" got "${last_output}")
set(want "fixed ${four} ${four}
CompanyName=The tambril developers
FileDescription=${DESCRIPTION}
FileVersion=${VERSION}
InternalName=tambril
LegalCopyright=${copyright}
OriginalFilename=tambril.exe
ProductName=tambril
ProductVersion=${VERSION}
")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the version resource of ${EXE} reads\n${got}\nexpected\n${want}")
endif()
