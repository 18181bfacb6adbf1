# A wrong use of tambril_add_header() must stop configuration with a clear
# message: bad arguments, a table that does not exist, a header that nothing
# uses (it would never be made), an OUTPUT that is the table however it is
# spelt, or the table of another call, or a table that another call writes
# (the header would overwrite the table), a TAMBRIL_HOST_EXECUTABLE that is
# no tambril. No case leaves the table changed.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P bad_call_test.cmake

cmake_minimum_required(VERSION 3.20)

# The file the header would be, shown as the call spells it, and the table.
set(same "[^ ]*\\.txt, which this call writes, is the table [^ ]*/src/x.txt: give OUTPUT another name")
# Each case: the call, the message wanted, and an option for configuration.
# The source folder holds x.txt, y.txt, link.txt (a link to x.txt) and alias
# (a link to the folder itself); a `|` separates two calls.
set(cases
  "OUTPUT x.h" "TABLE <table> is required" ""
  "TABLE x.txt" "OUTPUT <header> is required" ""
  "OUTPUT x.h TABLE x.txt LOUD" "unknown argument\\(s\\): LOUD" ""
  "OUTPUT TABLE x.txt" "OUTPUT needs a value" ""
  "OUTPUT x.h TABLE missing.txt" "the table [^ ]*/src/missing.txt does not exist" ""
  "OUTPUT x.h TABLE x.txt" "nothing uses [^ ]*/build/x.h: list it among the sources of a target, give LIBRARY and link that, or give TARGET and depend on that" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/x.txt TABLE x.txt TARGET h" "${same}" ""
  "OUTPUT ../src/./x.txt TABLE x.txt TARGET h" "${same}" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/alias/x.txt TABLE x.txt TARGET h" "${same}" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/link.txt TABLE x.txt TARGET h" "${same}" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/link.txt TABLE x.txt LIBRARY h RAW" "${same}" ""
  "OUTPUT x.h TABLE x.txt TARGET a|OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/link.txt TABLE y.txt TARGET b"
    "${same}" ""
  "OUTPUT x.h TABLE x.txt TARGET a|OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/x.txt TABLE y.txt RAW TARGET b"
    "${same}" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/x.txt TABLE y.txt TARGET b|OUTPUT x.h TABLE alias/x.txt TARGET a"
    "the table [^ ]*/src/alias/x.txt is [^ ]*/src/x.txt, which another call writes" ""
  "OUTPUT \${CMAKE_CURRENT_SOURCE_DIR}/x.txt TABLE y.txt RAW TARGET b|OUTPUT x.h TABLE x.txt TARGET a"
    "the table [^ ]*/src/x.txt is [^ ]*/src/x.txt, which another call writes" ""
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
  string(REPLACE "|" ")\ntambril_add_header(" calls "${call}")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/src/x.txt "A\r\n")
  file(WRITE ${WORK_DIR}/src/y.txt "B\r\n")
  file(CREATE_LINK x.txt ${WORK_DIR}/src/link.txt SYMBOLIC)
  file(CREATE_LINK . ${WORK_DIR}/src/alias SYMBOLIC)
  file(WRITE ${WORK_DIR}/src/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.20)\n"
    "project(bad NONE)\n"
    "include(${SOURCE_DIR}/cmake/TambrilFunctions.cmake)\n"
    "add_executable(Tambril::tambril IMPORTED)\n"
    "set_target_properties(Tambril::tambril PROPERTIES IMPORTED_LOCATION /bin/true)\n"
    "tambril_add_header(${calls})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build ${option}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[\n ]+" " " flat "${out}")
  if(status EQUAL 0 OR NOT flat MATCHES "tambril_add_header: ${want}")
    message(FATAL_ERROR "tambril_add_header(${call}) ${option} gave status ${status}:\n${out}")
  endif()
  file(READ ${WORK_DIR}/src/x.txt table HEX)
  if(NOT table STREQUAL "410d0a")
    message(FATAL_ERROR "tambril_add_header(${call}) ${option} changed the table:\n${table}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
