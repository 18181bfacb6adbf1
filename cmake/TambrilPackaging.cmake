# CPack: on Linux a Debian package and a relocatable tarball, on Windows a
# ZIP; `cpack --config CPackSourceConfig.cmake` packs the sources alone.
set(CPACK_PACKAGE_NAME tambril)
set(CPACK_PACKAGE_VENDOR "The tambril developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${TAMBRIL_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Windows program is stripped when linked; stripping it again would
# stamp its header with the time.
if(WIN32)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
# Each archive gets <archive>.sha256 beside it.
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The release day as seconds since 1970 (days from the civil date), which
# the archives' file times take unless SOURCE_DATE_EPOCH is set: two clones
# give the same archives.
string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" tambril_date "${TAMBRIL_RELEASE_DATE}")
set(tambril_year ${CMAKE_MATCH_1})
set(tambril_month ${CMAKE_MATCH_2})
set(tambril_day ${CMAKE_MATCH_3})
if(tambril_month GREATER 2)
  math(EXPR tambril_month_index "${tambril_month} - 3")
else()
  math(EXPR tambril_month_index "${tambril_month} + 9")
  math(EXPR tambril_year "${tambril_year} - 1")
endif()
math(EXPR tambril_release_epoch "(${tambril_year} * 365 + ${tambril_year} / 4 - ${tambril_year} / 100
  + ${tambril_year} / 400 + (153 * ${tambril_month_index} + 2) / 5 + ${tambril_day} - 1 - 719468)
  * 86400")
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" tambril_platform)
set(CPACK_PACKAGE_FILE_NAME tambril-${PROJECT_VERSION}-${tambril_platform})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
  # The tarball is a tree to unpack anywhere; the Debian package goes below
  # /usr (set per generator in TambrilCPackOptions.cmake).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tambril reads a table of language strings, one row per string with its
identifier in the first column, and writes a C header with one enumerator
per row, so that a program names its strings by position. It runs inside
builds: a CMake package with tambril_add_header() comes with it.")
  # Debian's changelog of the package, made from this version, dated on
  # its release day.
  set(tambril_epoch_before "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${tambril_release_epoch})
  string(TIMESTAMP tambril_now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${tambril_epoch_before}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in
    ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
  set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TambrilDebianFiles.cmake)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/TambrilCPackOptions.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/TambrilCPackOptions.cmake.in
  ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME tambril-${PROJECT_VERSION})
# Sources only: no version control, no build trees, no editor files. The
# patterns are matched against absolute paths, so each is anchored at this
# checkout: the folders above it may have any name.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" tambril_source_re "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${tambril_source_re}/\\\\.git(/|$)" "^${tambril_source_re}/build[^/]*/"
  "^${tambril_source_re}/out/" "/_CPack_Packages/" "\\\\.swp$" "~$"
  "^${tambril_source_re}/CMakeUserPresets\\\\.json$")
# And this build folder, whatever its name, when it lies in the checkout.
string(FIND "${PROJECT_BINARY_DIR}/" "${PROJECT_SOURCE_DIR}/" tambril_inside)
if(tambril_inside EQUAL 0 AND NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" tambril_binary_re "${PROJECT_BINARY_DIR}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${tambril_binary_re}/")
endif()
include(CPack)
