# Builds examples/consumer against tambril, runs it, then edits its table:
# a translation edit must rebuild nothing, a new row exactly what uses the
# header.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=Ninja
#         -DMODE=installed|subproject [-DCROSS=ON] -P consumer_test.cmake
#
# With CROSS the consumer is built for 32-bit Windows with the MinGW toolchain
# file and run under Wine; tambril still runs on the build machine.

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

set(build ${WORK_DIR}/build)
if(CROSS)
  set(program ${build}/consumer.exe)
  set(launcher wine)
else()
  set(program ${build}/consumer)
  set(launcher)
endif()

function(expect_output want)
  execute_process(COMMAND ${launcher} ${program} OUTPUT_VARIABLE got RESULT_VARIABLE status)
  string(REPLACE "\r" "" got "${got}")
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${want}\n")
    message(FATAL_ERROR "consumer printed '${got}' (status ${status}), expected '${want}'")
  endif()
endfunction()

# Times of the files that a rebuild would touch, to the second.
function(times_of var)
  set(times)
  file(GLOB objects ${build}/CMakeFiles/consumer.dir/main.c.o*)
  foreach(file ${objects} ${program})
    file(TIMESTAMP ${file} t "%s")
    list(APPEND times "${file}=${t}")
  endforeach()
  set(${var} "${times}" PARENT_SCOPE)
endfunction()

# Edits the table after a second, so that file times can tell.
function(edit_table text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
  file(WRITE ${WORK_DIR}/src/strings.txt "${text}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/examples/consumer/ DESTINATION ${WORK_DIR}/src)

set(where)
if(MODE STREQUAL "installed")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/stage)
  if(CROSS)
    # A toolchain file searches packages in its root only: name the package.
    set(where -DTambril_DIR=${WORK_DIR}/stage/lib/cmake/Tambril)
  else()
    set(where -DCMAKE_PREFIX_PATH=${WORK_DIR}/stage)
  endif()
else()
  set(where -DTAMBRIL_SOURCE_DIR=${SOURCE_DIR})
endif()
if(CROSS)
  list(APPEND where -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/i686-w64-mingw32.cmake)
endif()

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${build} -G ${GENERATOR} ${where})
run(${CMAKE_COMMAND} --build ${build})
expect_output("GREETING=0 FAREWELL=2 MAX=3")

if(MODE STREQUAL "subproject")
  # The parent keeps its own build type and installs nothing of tambril.
  file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
    message(FATAL_ERROR "the subproject set the parent's build type: ${build_type}")
  endif()
  run(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/parent-stage)
  file(GLOB_RECURSE installed ${WORK_DIR}/parent-stage/*)
  if(installed)
    message(FATAL_ERROR "the parent's install holds tambril's files: ${installed}")
  endif()
endif()

# A translation changes, the identifiers do not: nothing is rebuilt.
times_of(before)
edit_table("GREETING\tHi\tSalut\r\n\t(spare)\t(libre)\r\nFAREWELL\tBye\tAdieu\r\n")
run(${CMAKE_COMMAND} --build ${build})
times_of(after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "a translation edit rebuilt the program:\n${before}\n${after}")
endif()
expect_output("GREETING=0 FAREWELL=2 MAX=3")

# A new first row moves every value up by one, and is rebuilt.
edit_table("WELCOME\tWelcome\tBienvenue\r\nGREETING\tHi\tSalut\r\n\t(spare)\t(libre)\r\nFAREWELL\tBye\tAdieu\r\n")
run(${CMAKE_COMMAND} --build ${build})
times_of(after_row)
if(before STREQUAL after_row)
  message(FATAL_ERROR "a new row did not rebuild the program")
endif()
expect_output("GREETING=1 FAREWELL=3 MAX=4")

# Compared as hex: CMake strings do not keep the CR bytes well.
file(READ ${build}/generated/strings.h header HEX)
string(HEX "enum {\r\n  TEXTSTR_WELCOME,\r\n" want)
string(FIND "${header}" "${want}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the header was not regenerated:\n${header}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
