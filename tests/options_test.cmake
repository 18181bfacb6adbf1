# The project at the top level: without GoogleTest or Google Benchmark the
# tool still builds and configuration says what was skipped; the hardening
# flags are added unless the flags given define _FORTIFY_SOURCE already;
# CMAKE_INSTALL_DOCDIR is followed; BUILD_TESTING=OFF builds no tests; the
# source archive holds the sources wherever the checkout and the build
# folder are.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... [-DOTHER_BUILD_TREE=ON] -P options_test.cmake
#
# OTHER_BUILD_TREE adds a second build tree in the checkout, as an IDE makes
# one (cmake-build-debug), which the source archive must leave out too (see
# tests/CMakeLists.txt).
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

function(configure source build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} failed:\n${out}")
  endif()
  set(configured "${out}" PARENT_SCOPE)
endfunction()

# The compile commands of tambril's own sources in a build folder.
function(tool_compile_commands var build)
  file(READ ${build}/compile_commands.json commands)
  string(REGEX MATCHALL "\"command\": \"[^\"]*src/(tambril|scanner)\\.cc\"" found "${commands}")
  if(NOT found)
    message(FATAL_ERROR "no compile command for the tool's sources in ${build}")
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

# Without the test packages, with an install folder for the documents of its
# own, and the hardening flags.
set(docdir share/doc/elsewhere)
configure(${SOURCE_DIR} ${WORK_DIR}/no_packages -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  -DCMAKE_INSTALL_DOCDIR=${docdir})
foreach(line
    "tambril: tests skipped: GoogleTest not found \\(Debian: libgtest-dev\\)"
    "tambril: convert_bench skipped: Google Benchmark not found \\(Debian: libbenchmark-dev\\)")
  if(NOT configured MATCHES "${line}")
    message(FATAL_ERROR "configuration did not say '${line}':\n${configured}")
  endif()
endforeach()
tool_compile_commands(commands ${WORK_DIR}/no_packages)
foreach(command IN LISTS commands)
  if(NOT command MATCHES " -D_FORTIFY_SOURCE=2 .* -fstack-protector-strong ")
    message(FATAL_ERROR "an optimised top-level build is not hardened: ${command}")
  endif()
endforeach()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/no_packages --parallel --target tambril tambril_documents)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/no_packages --prefix ${WORK_DIR}/stage)
if(NOT EXISTS ${WORK_DIR}/stage/${docdir}/README.md)
  file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/stage ${WORK_DIR}/stage/*)
  message(FATAL_ERROR "the documents did not go to ${docdir}: ${installed}")
endif()

# A checkout below a folder named `builds` (as CI runners check out), built
# in a folder inside it with any name, with a _FORTIFY_SOURCE of the
# caller's own: the source archive holds exactly the sources, the caller's
# _FORTIFY_SOURCE is kept and never defined again, and BUILD_TESTING=OFF
# configured no tests.
# (The checkout's files are what git tracks; outside a git checkout this
# part is skipped.)
find_program(GIT git)
if(NOT GIT OR NOT EXISTS ${SOURCE_DIR}/.git)
  message(STATUS "not a git checkout: the source archive and a caller's _FORTIFY_SOURCE are not checked")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files OUTPUT_VARIABLE tracked)
string(REGEX REPLACE "\n$" "" tracked "${tracked}")
string(REPLACE "\n" ";" tracked "${tracked}")
set(checkout ${WORK_DIR}/builds/checkout)
foreach(file IN LISTS tracked)
  get_filename_component(folder ${checkout}/${file} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${file} DESTINATION ${folder})
endforeach()
configure(${checkout} ${checkout}/b -DBUILD_TESTING=OFF -DTAMBRIL_BUILD_BENCHMARKS=OFF
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=3")
if(EXISTS ${checkout}/b/tests)
  message(FATAL_ERROR "BUILD_TESTING=OFF still configured the tests")
endif()
tool_compile_commands(commands ${checkout}/b)
foreach(command IN LISTS commands)
  string(REGEX MATCHALL "_FORTIFY_SOURCE" defined "${command}")
  list(LENGTH defined count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "_FORTIFY_SOURCE defined ${count} times: ${command}")
  endif()
endforeach()
set(cpack_timeout)
if(OTHER_BUILD_TREE)
  file(WRITE ${checkout}/cmake-build-debug/CMakeCache.txt "# This is the CMakeCache file.\n")
  file(WRITE ${checkout}/cmake-build-debug/CMakeFiles/Makefile.cmake "\n")
  # A Wine prefix in it, whose z: is the whole file system: the search for
  # build trees must not walk through it.
  file(MAKE_DIRECTORY ${checkout}/cmake-build-debug/wine/dosdevices)
  file(CREATE_LINK / ${checkout}/cmake-build-debug/wine/dosdevices/z: SYMBOLIC)
  set(cpack_timeout TIMEOUT 120)
endif()
set(run_folder ${checkout}/b)
run(cpack --config CPackSourceConfig.cmake -B ${WORK_DIR}/source ${cpack_timeout})
file(GLOB archive ${WORK_DIR}/source/tambril-*.tar.gz)
get_filename_component(top ${archive} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
run(tar -tzf ${archive})
string(REPLACE "\n" ";" listing "${last_output}")
set(files)
foreach(entry IN LISTS listing)
  if(entry AND NOT entry MATCHES "/$")
    string(REGEX REPLACE "^${top}/" "" entry "${entry}")
    list(APPEND files "${entry}")
  endif()
endforeach()
list(SORT files)
list(SORT tracked)
if(NOT files STREQUAL tracked)
  message(FATAL_ERROR "the source archive holds\n  ${files}\nexpected the checkout's files\n  ${tracked}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
