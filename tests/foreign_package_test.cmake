# The CMake package of a build for another system (the Windows build's, as
# its ZIP holds it) is refused by a build on this machine at configuration,
# with a message, unless TAMBRIL_HOST_EXECUTABLE names a tambril that runs
# here.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DFOREIGN_BUILD_DIR=... -DTOOL=... [-DOTHER_PROCESSOR=ON]
#         -P foreign_package_test.cmake
#
# OTHER_PROCESSOR: FOREIGN_BUILD_DIR is a build for this system, whose
# installed program is made one for another processor (its ELF header names
# IBM's s390x), as the package in a Linux cross build's sysroot would be.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
set(config)
if(OTHER_PROCESSOR)
  set(config --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${FOREIGN_BUILD_DIR} ${config} --prefix ${stage})
set(want "Reason given by package: this package's tambril runs on Windows, not on this build machine \\(Linux\\); use a tambril package for Linux, or set TAMBRIL_HOST_EXECUTABLE to a tambril that runs here")
if(OTHER_PROCESSOR)
  # e_machine, the 16-bit field at offset 18, little-endian: 22 (EM_S390).
  run(sh -c "printf '\\026\\000' | dd of=${stage}/bin/tambril bs=1 seek=18 conv=notrunc")
  execute_process(COMMAND uname -m OUTPUT_VARIABLE host OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(want "Reason given by package: this package's tambril is a program for s390x, which does not run on this build machine \\(${host}\\); use a tambril package for ${host}, or set TAMBRIL_HOST_EXECUTABLE to a tambril that runs here")
endif()
file(COPY ${SOURCE_DIR}/examples/consumer/ DESTINATION ${WORK_DIR}/src)
set(package -DTambril_DIR=${stage}/lib/cmake/Tambril)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/refused ${package}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[\n ]+" " " flat "${out}")
if(status EQUAL 0 OR NOT flat MATCHES "${want}")
  message(FATAL_ERROR "a Linux build took the package of another system (status ${status}):\n${out}")
endif()

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/chosen ${package}
  -DTAMBRIL_HOST_EXECUTABLE=${TOOL})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/chosen)
execute_process(COMMAND ${WORK_DIR}/chosen/consumer OUTPUT_VARIABLE got)
if(NOT got STREQUAL "GREETING=0 FAREWELL=2 MAX=3\n")
  message(FATAL_ERROR "the consumer printed '${got}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
