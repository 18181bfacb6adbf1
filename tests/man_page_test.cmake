# The manual page must format without a single warning.
#   cmake -DMAN_PAGE=... -P man_page_test.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND man --warnings -l ${MAN_PAGE}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${MAN_PAGE} (status ${status}):\n${warnings}")
endif()
