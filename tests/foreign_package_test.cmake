# The CMake package of a build for another system (the Windows build's, as
# its ZIP holds it) is refused by a build on this machine at configuration,
# with a message, unless TAMBRIL_HOST_EXECUTABLE names a tambril that runs
# here.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DFOREIGN_BUILD_DIR=... -DTOOL=... -P foreign_package_test.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --install ${FOREIGN_BUILD_DIR} --prefix ${stage})
file(COPY ${SOURCE_DIR}/examples/consumer/ DESTINATION ${WORK_DIR}/src)
set(package -DTambril_DIR=${stage}/lib/cmake/Tambril)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/refused ${package}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[\n ]+" " " flat "${out}")
set(want "Reason given by package: this package's tambril runs on Windows, not on this build machine \\(Linux\\); use a tambril package for Linux, or set TAMBRIL_HOST_EXECUTABLE to a tambril that runs here")
if(status EQUAL 0 OR NOT flat MATCHES "${want}")
  message(FATAL_ERROR "a Linux build took the Windows package (status ${status}):\n${out}")
endif()

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/chosen ${package}
  -DTAMBRIL_HOST_EXECUTABLE=${TOOL})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/chosen)
execute_process(COMMAND ${WORK_DIR}/chosen/consumer OUTPUT_VARIABLE got)
if(NOT got STREQUAL "GREETING=0 FAREWELL=2 MAX=3\n")
  message(FATAL_ERROR "the consumer printed '${got}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
