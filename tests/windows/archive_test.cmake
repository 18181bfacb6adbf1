# cpack in the Windows build makes one ZIP and its SHA-256 file: the program
# exactly as built, the documents as Windows text files and the CMake
# package, in a folder named after the version.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXE=... -DOBJDUMP=... -P archive_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND cpack -B ${WORK_DIR} WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB made RELATIVE ${WORK_DIR} ${WORK_DIR}/*.*)
set(name tambril-1.0.0-windows-i686)
if(NOT made STREQUAL "${name}.zip;${name}.zip.sha256")
  message(FATAL_ERROR "cpack made ${made}, expected only ${name}.zip and its .sha256")
endif()
file(SHA256 ${WORK_DIR}/${name}.zip sum)
file(READ ${WORK_DIR}/${name}.zip.sha256 listed)
if(NOT listed STREQUAL "${sum}  ${name}.zip\n")
  message(FATAL_ERROR "${name}.zip.sha256 holds '${listed}', expected '${sum}  ${name}.zip'")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/${name}.zip
  WORKING_DIRECTORY ${WORK_DIR}/unpacked)
file(GLOB_RECURSE files RELATIVE ${WORK_DIR}/unpacked/${name} ${WORK_DIR}/unpacked/*)
list(SORT files)
set(want
  CHANGELOG.txt LICENSE.txt README.txt bin/tambril.exe
  lib/cmake/Tambril/TambrilConfig.cmake lib/cmake/Tambril/TambrilConfigVersion.cmake
  lib/cmake/Tambril/TambrilFunctions.cmake lib/cmake/Tambril/TambrilTargets-release.cmake
  lib/cmake/Tambril/TambrilTargets.cmake lib/cmake/Tambril/tambril-config-version.cmake
  lib/cmake/Tambril/tambril-config.cmake)
if(NOT files STREQUAL want)
  message(FATAL_ERROR "the archive holds\n  ${files}\nexpected\n  ${want}")
endif()
# Every path that README.txt names lies in the archive: the folder it is
# unpacked to (C:\ in its lines), the program and the other files, and the
# package's folder.
set(top ${WORK_DIR}/unpacked/${name})
file(READ ${top}/README.txt readme)
string(REGEX MATCHALL "C:[/\\][^ \r\n]*" unpacked_paths "${readme}")
if(NOT unpacked_paths)
  message(FATAL_ERROR "README.txt names no folder under C:\\:\n${readme}")
endif()
foreach(path IN LISTS unpacked_paths)
  string(REGEX REPLACE "[.,;:]$" "" path "${path}")
  string(REGEX REPLACE "^C:[/\\]" "" path "${path}")
  string(REPLACE "\\" "/" path "${path}")
  if(NOT IS_DIRECTORY ${WORK_DIR}/unpacked/${path} AND NOT path STREQUAL "")
    message(FATAL_ERROR "README.txt names C:/${path}, which the archive unpacked in C:/ lacks")
  endif()
endforeach()
# A folder's closing \ dropped: it would escape the list's separator.
string(REGEX REPLACE "\\\\([ ,.\r\n])" "\\1" readme "${readme}")
string(REGEX MATCHALL "[A-Za-z]+(\\\\[A-Za-z.]+)+|[A-Z]+\\.txt" relative "${readme}")
list(REMOVE_DUPLICATES relative)
foreach(path bin\\tambril.exe LICENSE.txt CHANGELOG.txt lib\\cmake\\Tambril)
  if(NOT path IN_LIST relative)
    message(FATAL_ERROR "README.txt does not name ${path}: ${relative}")
  endif()
endforeach()
# (docs\ is the sources' folder.)
list(FILTER relative EXCLUDE REGEX "^docs")
foreach(path IN LISTS relative)
  string(REPLACE "\\" "/" path "${path}")
  if(NOT EXISTS ${top}/${path})
    message(FATAL_ERROR "README.txt names ${path}, which the archive's folder lacks")
  endif()
endforeach()
# Packing changes nothing in the program (stripping it again would stamp it).
file(SHA256 ${WORK_DIR}/unpacked/${name}/bin/tambril.exe packed)
file(SHA256 ${EXE} built)
if(NOT packed STREQUAL built)
  message(FATAL_ERROR "the archived program differs from ${EXE}")
endif()
# Every line ends in CR LF, so that every Notepad shows the lines.
foreach(text CHANGELOG.txt LICENSE.txt README.txt)
  # Read as hex: file(READ) as text drops the CRs.
  file(READ ${WORK_DIR}/unpacked/${name}/${text} hex HEX)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
  set(before "")
  set(line_ends 0)
  foreach(byte IN LISTS bytes)
    if(byte STREQUAL "0a")
      if(NOT before STREQUAL "0d")
        message(FATAL_ERROR "${text} has a line that does not end in CR LF")
      endif()
      math(EXPR line_ends "${line_ends} + 1")
    endif()
    set(before ${byte})
  endforeach()
  if(line_ends EQUAL 0)
    message(FATAL_ERROR "${text} has no line ends")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
