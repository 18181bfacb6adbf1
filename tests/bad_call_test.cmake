# A wrong use of tambril_add_header() must stop configuration with a clear
# message: bad arguments, a table that does not exist, a header that nothing
# uses (it would never be made), a TAMBRIL_HOST_EXECUTABLE that is no
# tambril.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P bad_call_test.cmake

cmake_minimum_required(VERSION 3.20)

# Each case: the call, the message wanted, and an option for configuration.
set(cases
  "OUTPUT x.h" "TABLE <table> is required" ""
  "TABLE x.txt" "OUTPUT <header> is required" ""
  "OUTPUT x.h TABLE x.txt LOUD" "unknown argument\\(s\\): LOUD" ""
  "OUTPUT TABLE x.txt" "OUTPUT needs a value" ""
  "OUTPUT x.h TABLE missing.txt" "the table [^ ]*/src/missing.txt does not exist" ""
  "OUTPUT x.h TABLE x.txt" "nothing uses [^ ]*/build/x.h: list it among the sources of a target, or give TARGET and depend on that" ""
  "OUTPUT x.h TABLE x.txt TARGET x_header"
    "TAMBRIL_HOST_EXECUTABLE=/bin/true is not a tambril that runs here"
    "-DTAMBRIL_HOST_EXECUTABLE=/bin/true")

list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET cases ${i} call)
  list(GET cases ${j} want)
  list(GET cases ${k} option)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/src/x.txt "A\r\n")
  file(WRITE ${WORK_DIR}/src/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.20)\n"
    "project(bad NONE)\n"
    "include(${SOURCE_DIR}/cmake/TambrilFunctions.cmake)\n"
    "add_executable(Tambril::tambril IMPORTED)\n"
    "tambril_add_header(${call})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build ${option}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[\n ]+" " " flat "${out}")
  if(status EQUAL 0 OR NOT flat MATCHES "tambril_add_header: ${want}")
    message(FATAL_ERROR "tambril_add_header(${call}) ${option} gave status ${status}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
