# The manual page must format without a single warning, and an install
# names its own paths in it.
#   cmake -DMAN_PAGE=... -DVERSION=... [-DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=...]
#         -P man_page_test.cmake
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
# Where to report a bug: a place, and no made-up address.
string(FIND "${page}" "\n.SH REPORTING BUGS\n" from)
string(SUBSTRING "${page}" ${from} -1 bugs)
string(FIND "${bugs}" "\n.SH COPYRIGHT" to)
string(SUBSTRING "${bugs}" 0 ${to} bugs)
if(NOT bugs MATCHES "issue tracker")
  message(FATAL_ERROR "REPORTING BUGS names no place to report:${bugs}")
endif()

# Installed under a prefix of its own, the page names the documents where
# that install put them, and each of those exists.
if(BUILD_DIR)
  set(prefix ${WORK_DIR}/opt/x)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG}
    --prefix ${prefix} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${out}")
  endif()
  execute_process(COMMAND gzip -dc ${prefix}/share/man/man1/tambril.1.gz
    RESULT_VARIABLE status OUTPUT_VARIABLE installed)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${prefix}/share/man/man1/tambril.1.gz does not unpack")
  endif()
  # Without the marks that keep a path from being hyphenated.
  string(REPLACE "\\%" "" installed "${installed}")
  string(REGEX MATCHALL "/[^ \n]*/share/doc/[^ \n]*[^ \n.,;]" paths "${installed}")
  list(REMOVE_DUPLICATES paths)
  foreach(want copyright README.md docs/)
    if(NOT "${prefix}/share/doc/tambril/${want}" IN_LIST paths)
      message(FATAL_ERROR "the page installed in ${prefix} names\n  ${paths}\nnot ${prefix}/share/doc/tambril/${want}")
    endif()
  endforeach()
  foreach(path IN LISTS paths)
    string(FIND "${path}" "${prefix}/" at)
    if(NOT at EQUAL 0 OR NOT EXISTS "${path}")
      message(FATAL_ERROR "the page installed in ${prefix} names ${path}, which that install lacks")
    endif()
  endforeach()
  # Every page it names in docs/ is there.
  string(REGEX MATCHALL "\n\\.I [a-z]+\\.md\n" named "${installed}")
  if(NOT named)
    message(FATAL_ERROR "the installed page names no page of docs/")
  endif()
  foreach(name IN LISTS named)
    string(REGEX REPLACE "^\n\\.I |\n$" "" name "${name}")
    if(NOT EXISTS ${prefix}/share/doc/tambril/docs/${name})
      message(FATAL_ERROR "the installed page names docs/${name}, which the install lacks")
    endif()
  endforeach()
  if(installed MATCHES "localhost")
    message(FATAL_ERROR "the installed page names a localhost contact")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
endif()
