# The installed package as other builds use it: one header for targets in two
# folders, generated once in a parallel build; a component that does not
# exist; Meson and a plain Makefile.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... [-DMESON=...] -P package_use_test.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

function(expect_program program want)
  execute_process(COMMAND ${program} OUTPUT_VARIABLE got RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${want}\n")
    message(FATAL_ERROR "${program} printed '${got}' (status ${status}), expected '${want}'")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

# Two folders, Makefiles, eight jobs: the header is generated once.
set(build ${WORK_DIR}/two_dirs)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/projects/two_dirs -B ${build} -G "Unix Makefiles"
    -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${build} --parallel 8)
string(REGEX MATCHALL "tambril ok" runs "${last_output}")
list(LENGTH runs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the header was generated ${count} times:\n${last_output}")
endif()
expect_program(${build}/app/app "app 2")
expect_program(${build}/tool/tool "tool 2")

# A component that the package does not have.
file(WRITE ${WORK_DIR}/components/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.20)\nproject(components NONE)\n"
  "find_package(Tambril REQUIRED COMPONENTS nonsense)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/components -B ${WORK_DIR}/components/build
  -DCMAKE_PREFIX_PATH=${stage} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "Tambril_FOUND to FALSE")
  message(FATAL_ERROR "find_package(Tambril COMPONENTS nonsense) gave status ${status}:\n${out}")
endif()

# A plain Makefile and a Meson project, with the installed tool on PATH.
set(ENV{PATH} "${stage}/bin:$ENV{PATH}")
file(COPY ${SOURCE_DIR}/examples/make/ DESTINATION ${WORK_DIR}/make)
run(make -C ${WORK_DIR}/make)
expect_program(${WORK_DIR}/make/hello "HELLO=0 BYE=2 MAX=3")
if(MESON)
  run(${MESON} setup ${WORK_DIR}/meson ${SOURCE_DIR}/examples/meson)
  run(${MESON} compile -C ${WORK_DIR}/meson)
  expect_program(${WORK_DIR}/meson/hello "HELLO=0 BYE=2 MAX=3")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
