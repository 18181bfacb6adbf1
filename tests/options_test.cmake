# The project's own options: without GoogleTest or Google Benchmark the tool
# still builds and configuration says what was skipped; BUILD_TESTING=OFF
# builds no tests.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P options_test.cmake
cmake_minimum_required(VERSION 3.20)

function(configure name)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} failed:\n${out}")
  endif()
  set(configured "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
configure(no_packages -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
foreach(line
    "tambril: tests skipped: GoogleTest not found \\(Debian: libgtest-dev\\)"
    "tambril: convert_bench skipped: Google Benchmark not found \\(Debian: libbenchmark-dev\\)")
  if(NOT configured MATCHES "${line}")
    message(FATAL_ERROR "configuration did not say '${line}':\n${configured}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/no_packages --target tambril
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool did not build without the test packages:\n${out}")
endif()

configure(no_tests -DBUILD_TESTING=OFF)
if(EXISTS ${WORK_DIR}/no_tests/tests)
  message(FATAL_ERROR "BUILD_TESTING=OFF still configured the tests")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
