# The packages cpack makes: a relocatable tarball and a Debian package with
# the expected files, the Debian package clean for lintian (its information
# tags too), a source tarball without build trees, and a SHA-256 file beside
# each archive; with no SOURCE_DATE_EPOCH given, every file time in the
# archives and the Debian changelog's date are the release day, so that two
# clones make the same archives.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=... [-DLINTIAN=... -DHARDENED=1|0] -P package_test.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)
set(run_folder ${BUILD_DIR})

# The files (not folders) of a listing, each with `strip` cut off its front.
function(files_of var listing strip)
  string(REPLACE "\n" ";" lines "${listing}")
  set(files)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* \\./" "./" line "${line}")
    if(line MATCHES "/$" OR line STREQUAL "")
      continue()
    endif()
    if(strip)
      string(REGEX REPLACE "^${strip}" "" line "${line}")
    endif()
    list(APPEND files "${line}")
  endforeach()
  list(SORT files)
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

function(expect_files what got)
  set(want ${ARGN})
  list(SORT want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what} holds\n  ${got}\nexpected\n  ${want}")
  endif()
endfunction()

# The SHA-256 file beside an archive names it and holds its sum.
function(expect_checksum archive)
  get_filename_component(name ${archive} NAME)
  if(NOT EXISTS ${archive}.sha256)
    message(FATAL_ERROR "no ${name}.sha256 beside ${name}")
  endif()
  file(SHA256 ${archive} sum)
  file(READ ${archive}.sha256 listed)
  if(NOT listed STREQUAL "${sum}  ${name}\n")
    message(FATAL_ERROR "${name}.sha256 holds '${listed}', expected '${sum}  ${name}'")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
unset(ENV{SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
run(cpack -G TGZ -C ${CONFIG} -B ${WORK_DIR})
run(cpack -G DEB -C ${CONFIG} -B ${WORK_DIR})
file(GLOB tarball ${WORK_DIR}/tambril-*-linux-*.tar.gz)
file(GLOB deb ${WORK_DIR}/tambril_*-1_*.deb)
if(NOT tarball OR NOT deb)
  message(FATAL_ERROR "cpack made '${tarball}' and '${deb}'")
endif()

string(TOLOWER "${CONFIG}" config)
set(common
  bin/tambril
  lib/cmake/Tambril/TambrilConfig.cmake
  lib/cmake/Tambril/TambrilConfigVersion.cmake
  lib/cmake/Tambril/TambrilFunctions.cmake
  lib/cmake/Tambril/TambrilTargets.cmake
  lib/cmake/Tambril/TambrilTargets-${config}.cmake
  lib/cmake/Tambril/tambril-config.cmake
  lib/cmake/Tambril/tambril-config-version.cmake
  share/doc/tambril/CONTRIBUTING.md
  share/doc/tambril/README.md
  share/doc/tambril/changelog.gz
  share/doc/tambril/copyright
  share/doc/tambril/docs/DESIGN.md
  share/doc/tambril/docs/cmake.md
  share/doc/tambril/docs/guarantees.md
  share/doc/tambril/docs/speed.md
  share/doc/tambril/docs/windows.md
  share/man/man1/tambril.1.gz)

# One folder named after the version and the processor, then bin/, lib/ and
# share/: unpacked anywhere, it works from there.
get_filename_component(top ${tarball} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
run(tar -tzf ${tarball})
files_of(tar_files "${last_output}" "${top}/")
expect_files("the tarball" "${tar_files}" ${common})

# Every entry's time is the release day's start.
file(STRINGS ${SOURCE_DIR}/CMakeLists.txt release REGEX "^set\\(TAMBRIL_RELEASE_DATE ")
string(REGEX REPLACE ".* ([0-9-]+)\\)$" "\\1" release "${release}")
function(expect_release_times what listing)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES " ${release} 00:00(:00)? ")
      message(FATAL_ERROR "${what} has a file not dated ${release}: ${line}")
    endif()
  endforeach()
endfunction()
run(tar --full-time -tvzf ${tarball})
expect_release_times("the tarball" "${last_output}")
run(date -u -d ${release} "+%a, %d %b %Y %H:%M:%S +0000")
string(STRIP "${last_output}" release_stamp)
file(STRINGS ${BUILD_DIR}/changelog.Debian signed REGEX "^ -- ")
string(FIND "${signed}" ">  ${release_stamp}" at)
if(at LESS 0)
  message(FATAL_ERROR "the Debian changelog is signed '${signed}', not on ${release_stamp}")
endif()

# The manual page names the documents as they lie: below /usr in the Debian
# package, in the unpacked folder in the tarball.
function(expect_page_paths what page folder)
  run(gzip -dc ${page})
  # Without the marks that keep a path from being hyphenated, and the quotes
  # that keep one with a space whole.
  string(REPLACE "\\%" "" text "${last_output}")
  string(REPLACE "\"" "" text "${text}")
  string(REGEX MATCHALL "[^ \n]*share/doc/[^ \n]*[^ \n.,;]" paths "${text}")
  if(NOT paths)
    message(FATAL_ERROR "the manual page of ${what} names no document")
  endif()
  foreach(path IN LISTS paths)
    if(NOT path MATCHES "^${folder}share/doc/tambril/")
      message(FATAL_ERROR "the manual page of ${what} names ${path}")
    endif()
  endforeach()
endfunction()
file(REMOVE_RECURSE ${WORK_DIR}/pages)
file(MAKE_DIRECTORY ${WORK_DIR}/pages)
run(tar -xzf ${tarball} -C ${WORK_DIR}/pages ${top}/share/man/man1/tambril.1.gz)
expect_page_paths("the tarball" ${WORK_DIR}/pages/${top}/share/man/man1/tambril.1.gz "")
run(dpkg-deb -x ${deb} ${WORK_DIR}/pages/deb)
expect_page_paths("the Debian package" ${WORK_DIR}/pages/deb/usr/share/man/man1/tambril.1.gz /usr/)

run(dpkg-deb -c ${deb})
expect_release_times("the Debian package" "${last_output}")
files_of(deb_files "${last_output}" "\\./usr/")
expect_files("the Debian package" "${deb_files}" ${common}
  share/doc/tambril/changelog.Debian.gz share/lintian/overrides/tambril)

if(LINTIAN)
  # Every tag down to the information ones but the maintainer's address,
  # which whoever publishes the package sets (TAMBRIL_PACKAGE_CONTACT).
  set(suppressed bogus-mail-host,bogus-mail-host-in-debian-changelog)
  if(NOT HARDENED)
    # A Debug or sanitizer build, which has no hardening flags.
    string(APPEND suppressed ,hardening-no-bindnow,hardening-no-fortify-functions)
  endif()
  execute_process(COMMAND ${LINTIAN} -EvIL +pedantic --suppress-tags ${suppressed} ${deb}
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(out MATCHES "(^|\n)[EWI]: ")
    message(FATAL_ERROR "lintian:\n${out}")
  endif()
endif()

run(cpack --config CPackSourceConfig.cmake -B ${WORK_DIR}/source)
file(GLOB source ${WORK_DIR}/source/tambril-*.tar.gz)
expect_checksum(${source})
run(tar -tzf ${source})
set(listing "${last_output}")
expect_all_in("${listing}" "the source tarball" "/CMakeLists.txt\n" "/src/tambril.cc\n"
              "/LICENSE\n")
if(listing MATCHES "/build[^/\n]*/|/\\.git/|CMakeCache\\.txt")
  message(FATAL_ERROR "the source tarball holds build trees or git files:\n${listing}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
