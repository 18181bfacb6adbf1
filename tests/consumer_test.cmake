# Builds examples/consumer against tambril, runs it, edits its table and
# checks that a rebuild regenerates the header.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=Ninja
#         -DMODE=installed|subproject -P consumer_test.cmake

cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

function(expect_output want)
  execute_process(COMMAND ${WORK_DIR}/build/consumer OUTPUT_VARIABLE got RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${want}\n")
    message(FATAL_ERROR "consumer printed '${got}' (status ${status}), expected '${want}'")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/examples/consumer/ DESTINATION ${WORK_DIR}/src)

if(MODE STREQUAL "installed")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/stage)
  set(where -DCMAKE_PREFIX_PATH=${WORK_DIR}/stage)
else()
  set(where -DTAMBRIL_SOURCE_DIR=${SOURCE_DIR})
endif()

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -G ${GENERATOR} ${where})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
expect_output("GREETING=0 FAREWELL=2 MAX=3")

# A new first row moves every value up by one. Wait first, so that the edit
# is newer than the header even on coarse file times.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
file(READ ${WORK_DIR}/src/strings.txt table)
file(WRITE ${WORK_DIR}/src/strings.txt "WELCOME\tWelcome\tBienvenue\r\n${table}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
expect_output("GREETING=1 FAREWELL=3 MAX=4")

# Compared as hex: CMake strings do not keep the CR bytes well.
file(READ ${WORK_DIR}/build/generated/strings.h header HEX)
string(HEX "enum {\r\n  TEXTSTR_WELCOME,\r\n" want)
string(FIND "${header}" "${want}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the header was not regenerated:\n${header}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
