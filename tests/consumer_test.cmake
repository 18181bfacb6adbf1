# Builds examples/consumer against tambril, runs it, then edits its table:
# a translation edit must rebuild nothing and leave a build that has nothing
# to do, a new row rebuild exactly what uses the header.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=... -DGENERATOR=Ninja
#         -DMODE=installed|subproject [-DCROSS=ON] [-DPARENT_CXX_FLAGS=...]
#         [-DCOMPILERS_IN_ENV=ON -DMINGW_CC=... -DMINGW_CXX=...] [-DTOOLCHAIN_IN_ENV=ON]
#         [-DSTALE_TOOL_ON_PATH=ON] [-DDELETED_HEADER=ON] [-DRUNTIME_DIR=ON]
#         -P consumer_test.cmake
#
# With CROSS the consumer is built for 32-bit Windows with the MinGW toolchain
# file and run under Wine; tambril still runs on the build machine. The
# toolchain file may come from the environment (TOOLCHAIN_IN_ENV), the
# target's compilers may be in CC and CXX (COMPILERS_IN_ENV), and a tambril
# of another version may be first on PATH (STALE_TOOL_ON_PATH): none of that
# may reach the tambril built for the build machine.
#
# With RUNTIME_DIR the parent puts its programs in bin/
# (CMAKE_RUNTIME_OUTPUT_DIRECTORY), and a subproject's tambril goes there
# too. A cross build's subproject builds no tambril for the target, and
# builds the one for the build machine again, and the headers with it, when
# tambril's sources change (a copy of them, here).
#
# A header deleted by hand, its folder or the function's work folder, is made
# again by the next build; with Makefiles that is checked only with
# DELETED_HEADER (see tests/CMakeLists.txt).

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

set(build ${WORK_DIR}/build)
set(out ${build})
if(RUNTIME_DIR)
  set(out ${build}/bin)
endif()
set(build_options --parallel)
if(GENERATOR STREQUAL "Ninja Multi-Config")
  set(out ${out}/Debug)
  list(APPEND build_options --config Debug)
endif()
if(CROSS)
  set(program ${out}/consumer.exe)
  set(launcher wine)
else()
  set(program ${out}/consumer)
  set(launcher)
endif()

function(expect_output want)
  execute_process(COMMAND ${launcher} ${program} OUTPUT_VARIABLE got RESULT_VARIABLE status)
  string(REPLACE "\r" "" got "${got}")
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${want}\n")
    message(FATAL_ERROR "consumer printed '${got}' (status ${status}), expected '${want}'")
  endif()
endfunction()

# Every generator says when it compiles or links the consumer.
set(rebuilt "Building C object|Linking C executable")

# Edits the table a moment after the last build, so that its time is later
# than the stamp's.
function(edit_table text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  file(WRITE ${WORK_DIR}/src/strings.txt "${text}")
endfunction()

# A build with nothing to do: Ninja says so, make runs no command.
function(expect_no_work what)
  build()
  if(GENERATOR MATCHES "Ninja")
    if(NOT last_output MATCHES "ninja: no work to do")
      message(FATAL_ERROR "${what}, a build still had work to do:\n${last_output}")
    endif()
  elseif(last_output MATCHES "Generating|Performing|Building|Linking|tambril ok")
    message(FATAL_ERROR "${what}, a build still had work to do:\n${last_output}")
  endif()
endfunction()

macro(build)
  run(${CMAKE_COMMAND} --build ${build} ${build_options})
endmacro()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/examples/consumer/ DESTINATION ${WORK_DIR}/src)

set(where -G ${GENERATOR})
if(MODE STREQUAL "installed")
  set(stage ${WORK_DIR}/stage)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${stage})
  if(CROSS)
    # The toolchain file searches packages in its root; docs/cmake.md's way to
    # add the package's prefix to it.
    list(APPEND where -DCMAKE_FIND_ROOT_PATH=${stage})
  else()
    list(APPEND where -DCMAKE_PREFIX_PATH=${stage})
  endif()
elseif(CROSS)
  set(tambril_sources ${WORK_DIR}/tambril)
  foreach(part CMakeLists.txt cmake src docs LICENSE CHANGELOG.md README.md)
    file(COPY ${SOURCE_DIR}/${part} DESTINATION ${tambril_sources})
  endforeach()
  list(APPEND where -DTAMBRIL_SOURCE_DIR=${tambril_sources})
else()
  list(APPEND where -DTAMBRIL_SOURCE_DIR=${SOURCE_DIR})
  if(PARENT_CXX_FLAGS)
    list(APPEND where "-DCMAKE_CXX_FLAGS=${PARENT_CXX_FLAGS}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  endif()
endif()
set(toolchain ${SOURCE_DIR}/cmake/i686-w64-mingw32.cmake)
if(CROSS AND TOOLCHAIN_IN_ENV)
  set(ENV{CMAKE_TOOLCHAIN_FILE} ${toolchain})
elseif(CROSS)
  list(APPEND where -DCMAKE_TOOLCHAIN_FILE=${toolchain})
endif()
if(COMPILERS_IN_ENV)
  set(ENV{CC} ${MINGW_CC})
  set(ENV{CXX} ${MINGW_CXX})
endif()
if(RUNTIME_DIR)
  list(APPEND where -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${build}/bin)
endif()
if(STALE_TOOL_ON_PATH)
  # Another version's usage text, and no header.
  file(WRITE ${WORK_DIR}/bin/tambril
    "#!/bin/sh\nprintf 'TAMBRIL - stale\\r\\n        Version 0.9.0 - old\\r\\n'\n")
  file(CHMOD ${WORK_DIR}/bin/tambril PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(ENV{PATH} "${WORK_DIR}/bin:$ENV{PATH}")
endif()

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${build} ${where})
set(configured "${last_output}")
build()
expect_output("GREETING=0 FAREWELL=2 MAX=3")
if(RUNTIME_DIR AND NOT EXISTS ${out}/tambril)
  message(FATAL_ERROR "the subproject's tambril is not in ${out}, the parent's folder for programs")
endif()
if(MODE STREQUAL "subproject" AND CROSS)
  file(GLOB_RECURSE for_target ${build}/*tambril.exe ${build}/*libtambril_core.a)
  list(FILTER for_target EXCLUDE REGEX "/tambril-host/")
  if(for_target)
    message(FATAL_ERROR "the cross build made a tambril for the target that nothing uses: ${for_target}")
  endif()
endif()

if(PARENT_CXX_FLAGS)
  # tambril's own sources get the parent's flags and none of the hardening
  # that a top-level build of tambril adds.
  file(STRINGS ${build}/compile_commands.json all_commands REGEX "\"command\": ")
  set(commands)
  foreach(command IN LISTS all_commands)
    string(FIND "${command}" " ${SOURCE_DIR}/src/" at)
    if(at GREATER_EQUAL 0)
      list(APPEND commands "${command}")
    endif()
  endforeach()
  if(NOT commands)
    message(FATAL_ERROR "no compile command for tambril's sources in ${build}")
  endif()
  string(REGEX MATCHALL "_FORTIFY_SOURCE" parent_fortify "${PARENT_CXX_FLAGS}")
  list(LENGTH parent_fortify want)
  foreach(command IN LISTS commands)
    string(REGEX MATCHALL "_FORTIFY_SOURCE" fortify "${command}")
    list(LENGTH fortify got)
    if(NOT got EQUAL want OR command MATCHES "-fstack-protector")
      message(FATAL_ERROR "tambril's hardening reached a subproject: ${command}")
    endif()
  endforeach()
endif()

if(NOT GENERATOR MATCHES "Makefiles" OR DELETED_HEADER)
  # The header, then its folder, then the function's work folder.
  foreach(deleted ${build}/generated/text_ids.h ${build}/generated ${build}/CMakeFiles/tambril)
    file(REMOVE_RECURSE ${deleted})
    build()
    if(NOT EXISTS ${build}/generated/text_ids.h OR NOT EXISTS ${build}/generated/text_ids.tambril.h)
      message(FATAL_ERROR "after ${deleted} was deleted the header was not made again:\n${last_output}")
    endif()
    expect_output("GREETING=0 FAREWELL=2 MAX=3")
  endforeach()
endif()

if(MODE STREQUAL "subproject")
  # The parent keeps its own build type and installs nothing of tambril.
  file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  if(build_type AND NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
    message(FATAL_ERROR "the subproject set the parent's build type: ${build_type}")
  endif()
  run(${CMAKE_COMMAND} --install ${build} --config Debug --prefix ${WORK_DIR}/parent-stage)
  file(GLOB_RECURSE installed ${WORK_DIR}/parent-stage/*)
  if(installed)
    message(FATAL_ERROR "the parent's install holds tambril's files: ${installed}")
  endif()
endif()
if(MODE STREQUAL "subproject" AND CROSS)
  # The tool for the build machine, built here, is named; the stale one is
  # not used.
  set(host_tool ${build}/tambril-host/tambril)
  if(NOT EXISTS ${host_tool})
    message(FATAL_ERROR "no tambril for the build machine at ${host_tool}")
  endif()
  expect_all_in("${configured}" "the configure output"
    "tambril: headers are generated by ${host_tool}, built from ${tambril_sources}")
  if(STALE_TOOL_ON_PATH)
    expect_all_in("${configured}" "the configure output"
      "tambril: ${WORK_DIR}/bin/tambril is version 0.9.0, not")
  endif()
endif()

# A translation changes, the identifiers do not: the tool runs, nothing is
# rebuilt, and the next build has nothing to do.
edit_table("GREETING\tHi\tSalut\r\n\t(spare)\t(libre)\r\nFAREWELL\tBye\tAdieu\r\n")
build()
expect_all_in("${last_output}" "the build after a translation edit" "tambril ok")
if(last_output MATCHES "${rebuilt}")
  message(FATAL_ERROR "a translation edit rebuilt the program:\n${last_output}")
endif()
expect_output("GREETING=0 FAREWELL=2 MAX=3")
expect_no_work("after a translation edit")

# A newer tool (installed again, or rebuilt for the build machine) makes the
# header again.
set(tool)
if(MODE STREQUAL "installed")
  set(tool ${stage}/bin/tambril)
elseif(CROSS)
  set(tool ${host_tool})
endif()
if(tool)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  file(TOUCH ${tool})
  build()
  expect_all_in("${last_output}" "the build after the tool changed" "tambril ok")
endif()
if(MODE STREQUAL "subproject" AND CROSS)
  # An edit of tambril's sources builds the tool for the build machine
  # again, and the header with it.
  file(TIMESTAMP ${tool} before "%s")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
  file(APPEND ${tambril_sources}/src/tambril.cc "\n")
  build()
  file(TIMESTAMP ${tool} after "%s")
  if(after STREQUAL before)
    message(FATAL_ERROR "an edit of tambril's sources did not build ${tool} again:\n${last_output}")
  endif()
  expect_all_in("${last_output}" "the build after tambril's sources changed" "tambril ok")
endif()

# A new first row moves every value up by one, and is rebuilt.
edit_table("WELCOME\tWelcome\tBienvenue\r\nGREETING\tHi\tSalut\r\n\t(spare)\t(libre)\r\nFAREWELL\tBye\tAdieu\r\n")
build()
if(NOT last_output MATCHES "${rebuilt}")
  message(FATAL_ERROR "a new row did not rebuild the program:\n${last_output}")
endif()
expect_output("GREETING=1 FAREWELL=3 MAX=4")

# Compared as hex: CMake strings do not keep the CR bytes well.
file(READ ${build}/generated/text_ids.tambril.h header HEX)
string(HEX "enum {\r\n  TEXTSTR_WELCOME,\r\n" want)
string(FIND "${header}" "${want}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the header was not regenerated:\n${header}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
