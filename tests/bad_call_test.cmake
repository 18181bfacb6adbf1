# A wrong call of tambril_add_header() must stop configuration with a clear
# message.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P bad_call_test.cmake

cmake_minimum_required(VERSION 3.20)

set(cases
  "OUTPUT x.h" "TABLE <table> is required"
  "TABLE x.txt" "OUTPUT <header> is required"
  "OUTPUT x.h TABLE x.txt LOUD" "unknown argument\\(s\\): LOUD"
  "OUTPUT TABLE x.txt" "OUTPUT needs a value")

list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} call)
  list(GET cases ${j} want)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/src/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.20)\n"
    "project(bad NONE)\n"
    "include(${SOURCE_DIR}/cmake/TambrilFunctions.cmake)\n"
    "add_executable(Tambril::tambril IMPORTED)\n"
    "tambril_add_header(${call})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "tambril_add_header: ${want}")
    message(FATAL_ERROR "tambril_add_header(${call}) gave status ${status}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
