# The manual page must format without a single warning.
#   cmake -DMAN_PAGE=... -P man_page_test.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND man --warnings -l ${MAN_PAGE}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${MAN_PAGE} (status ${status}):\n${warnings}")
endif()
# Its header names this version, and its sections come in the usual order.
file(READ ${MAN_PAGE} page)
if(NOT page MATCHES "\n?\\.TH TAMBRIL 1 [0-9-]+ \"tambril ${VERSION}\"")
  message(FATAL_ERROR "the manual page's header does not name version ${VERSION}")
endif()
string(REGEX MATCHALL "\n\\.SH [A-Z ]+" sections "${page}")
string(REPLACE "\n.SH " "" sections "${sections}")
set(want "NAME;SYNOPSIS;DESCRIPTION;OPTIONS;TABLE FORMAT;HEADER FORMAT;EXIT STATUS;NOTES;EXAMPLES;REPORTING BUGS;COPYRIGHT;SEE ALSO")
if(NOT sections STREQUAL want)
  message(FATAL_ERROR "sections: ${sections}")
endif()
# Where to report a bug: an address or a place, not only who.
string(FIND "${page}" "\n.SH REPORTING BUGS\n" from)
string(SUBSTRING "${page}" ${from} -1 bugs)
string(FIND "${bugs}" "\n.SH COPYRIGHT" to)
string(SUBSTRING "${bugs}" 0 ${to} bugs)
if(NOT bugs MATCHES "[^ <>]+@[^ <>]+|https?://")
  message(FATAL_ERROR "REPORTING BUGS gives no address or place:${bugs}")
endif()
