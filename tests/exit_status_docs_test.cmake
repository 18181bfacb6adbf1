# The exit status and messages that the README's table and the manual page's
# EXIT STATUS give are what the program prints: each case is run, its status
# and output checked, and the message's form looked up in both documents
# (the page as man shows it). execute_process drops the CR of each CR LF,
# which the command-line tests check.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DTOOL=tambril -DMAN_PAGE=tambril.1
#         -P exit_status_docs_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/folder)
file(WRITE ${WORK_DIR}/good.txt "A\tx\n")
file(WRITE ${WORK_DIR}/bad.txt "YES,NO\tx\n")
# UTF-16 LE with its mark, one row, then an odd byte.
file(WRITE ${WORK_DIR}/odd.hex "fffe41000a0042")
file(READ ${WORK_DIR}/odd.hex hex)
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${WORK_DIR}/odd.txt)

# The README's section, `…` as the page writes it.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Exit status and messages\n" from)
if(from LESS 0)
  message(FATAL_ERROR "README.md has no section 'Exit status and messages'")
endif()
string(SUBSTRING "${readme}" ${from} -1 readme)
string(SUBSTRING "${readme}" 1 -1 readme)
string(FIND "${readme}" "\n## " to)
string(SUBSTRING "${readme}" 0 ${to} readme)
string(REPLACE "…" "..." readme "${readme}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=2000 man -l ${MAN_PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE page)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man -l ${MAN_PAGE} failed")
endif()
string(FIND "${page}" "\nEXIT STATUS\n" from)
string(FIND "${page}" "\nNOTES\n" to)
if(from LESS 0 OR to LESS from)
  message(FATAL_ERROR "the manual page has no EXIT STATUS before NOTES")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${page}" ${from} ${length} page)

# <name> <status> <output, as a regular expression> FORMS <in both...>
#   [README <in the README alone...>] [PAGE <in the page alone...>] ARGS <args...>
# Each form, between quote marks, somewhere in the document's text.
function(holds_forms name document text quote)
  foreach(form IN LISTS ARGN)
    string(FIND "${text}" "${quote}${form}${quote}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: ${document} lacks ${quote}${form}${quote}:\n${text}")
    endif()
  endforeach()
endfunction()

function(expect name status output)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "" "FORMS;README;PAGE;ARGS")
  execute_process(COMMAND ${TOOL} ${ARG_ARGS} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT got STREQUAL status OR NOT out MATCHES "${output}" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${name}: tambril ${ARG_ARGS} ended with ${got}, printed\n${out}\n"
      "and on standard error\n${err}\nnot status ${status} and ${output}")
  endif()
  set_property(GLOBAL APPEND PROPERTY checked_forms ${ARG_FORMS} ${ARG_README})
  holds_forms("${name}" "the README's exit status table" "${readme}" "`" ${ARG_FORMS} ${ARG_README})
  holds_forms("${name}" "the manual page's EXIT STATUS" "${page}" "" ${ARG_FORMS} ${ARG_PAGE})
endfunction()

expect("header written" 0 "^tambril ok\n$" README "tambril ok" PAGE "The header was written"
  ARGS good.txt out.h)
expect("a bad command line" 1 "^\\*\\* 2 filenames max \\*\\*\n\nTAMBRIL "
  README "** ... **" PAGE "between two pairs of asterisks" ARGS good.txt out.h extra)
expect("not a C name" 1 "^bad\\.txt:1: \"YES,NO\" is not a C name\n$"
  FORMS "table:line: ..." ARGS bad.txt out.h)
expect("UTF-16 that does not convert" 1 "^odd\\.txt:2: [^\n]+\n$"
  FORMS "table:line: ..." ARGS odd.txt out.h)
expect("no source" 1 "^File missing\\.txt not found\ntab-separated file missing\\.txt not found\n$"
  FORMS "File ... not found" "tab-separated file ... not found" ARGS missing.txt out.h)
expect("a folder as source" 1
  "^File folder could not be read\ntab-separated file folder not found\n$"
  FORMS "File ... could not be read" "tab-separated file ... not found" ARGS folder out.h)
expect("a folder as destination" 1 "^File writing problem folder\n$"
  FORMS "File writing problem ..." ARGS good.txt folder)
# And the other way: every message the two documents give (the README's in
# its table's last column) is one of those.
get_property(checked GLOBAL PROPERTY checked_forms)
string(REGEX MATCHALL "\\| [^|\n]* \\|\n" last_cells "${readme}")
string(REGEX MATCHALL "`[^`]+`" spans "${last_cells}")
file(READ ${SOURCE_DIR}/docs/tambril.1.in source)
string(REGEX REPLACE ".*\n\\.SH EXIT STATUS\n" "" source "${source}")
string(REGEX REPLACE "\n\\.SH .*" "" source "${source}")
string(REGEX MATCHALL "\n\\.BR? \"[^\"]+\"" quoted "${source}")
foreach(message IN LISTS spans quoted)
  string(REGEX REPLACE "^`|`$|^\n\\.BR? \"|\"$" "" message "${message}")
  if(NOT message IN_LIST checked)
    message(FATAL_ERROR "the exit status of README.md or the manual page gives '${message}', "
      "which is none of the messages checked here: ${checked}")
  endif()
endforeach()

# Standard output that cannot be written: status 1, with no message to read.
execute_process(COMMAND ${TOOL} good.txt out.h WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE got OUTPUT_FILE /dev/full ERROR_VARIABLE err)
if(NOT got STREQUAL 1 OR NOT err STREQUAL "")
  message(FATAL_ERROR "standard output on /dev/full: status ${got}, standard error '${err}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
