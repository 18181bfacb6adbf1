# tests/projects/many_users with every generator: sixteen programs in one
# folder that list one header, and one in another folder. A parallel build
# runs the tool once per header, and a regenerated header replaces the old
# file whole (a new file renamed over it, never rewritten in place; the
# tool writes text_ids.tambril.h, which text_ids.h includes). An edit
# of the translations alone runs the tool, compiles nothing and leaves a
# build with nothing to do. A header deleted by hand, or its folder, or the
# function's work folder, is made again.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=... -DGENERATORS=<a>,<b>... -P header_users_test.cmake
#
# The Makefiles build runs again with the rule that Windows hosts use
# (a CMake script in place of the shell).
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${stage})

function(expect_runs count what)
  string(REGEX MATCHALL "tambril ok" runs "${last_output}")
  list(LENGTH runs got)
  if(NOT got EQUAL count)
    message(FATAL_ERROR "${what}: the tool ran ${got} times, expected ${count}:\n${last_output}")
  endif()
endfunction()

# The programs in `out` and `other_out` print `MAX=<want>`.
function(expect_programs want)
  foreach(program ${out}/user1 ${out}/user16 ${other_out}/far)
    execute_process(COMMAND ${program} OUTPUT_VARIABLE got RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT got STREQUAL "MAX=${want}\n")
      message(FATAL_ERROR "${program} printed '${got}' (status ${status}), expected MAX=${want}")
    endif()
  endforeach()
endfunction()

function(inode_of var file)
  execute_process(COMMAND stat -c %i ${file} OUTPUT_VARIABLE inode OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${var} "${inode}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" generators "${GENERATORS}")
foreach(variant IN LISTS generators ITEMS cmake-step)
  set(generator ${variant})
  set(step)
  if(variant STREQUAL "cmake-step")
    set(generator "Unix Makefiles")
    set(step -D_TAMBRIL_CMAKE_STEP=ON)
  endif()
  string(REPLACE " " "_" name "${variant}")
  set(src ${WORK_DIR}/${name}/src)
  set(build ${WORK_DIR}/${name}/build)
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/projects/many_users/ DESTINATION ${src})
  run(${CMAKE_COMMAND} -S ${src} -B ${build} -G ${generator} -DCMAKE_PREFIX_PATH=${stage} ${step})
  set(options --parallel 16)
  set(out ${build})
  set(other_out ${build}/other)
  if(generator STREQUAL "Ninja Multi-Config")
    # A folder per configuration.
    list(APPEND options --config Debug)
    set(out ${build}/Debug)
    set(other_out ${build}/other/Debug)
  endif()
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(2 "${generator}, first build")
  expect_programs(3)

  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  file(WRITE ${src}/strings.txt "HELLO\tHi\tSalut\r\n\t(spare)\t(libre)\r\nBYE\tBye\tAdieu\r\n")
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(2 "${variant}, a translation edited")
  if(last_output MATCHES "Building C object")
    message(FATAL_ERROR "${variant}: a translation edit compiled a user:\n${last_output}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} ${options})
  if(last_output MATCHES "tambril ok|Building C object|Linking" OR
     (generator MATCHES "Ninja" AND NOT last_output MATCHES "ninja: no work to do"))
    message(FATAL_ERROR "${variant}: after a translation edit a build had work to do:\n${last_output}")
  endif()

  # A header deleted by hand is made again, once, and the users with it;
  # so is a header whose folder was deleted, and every header once the
  # function's work folder is gone.
  file(REMOVE ${build}/text_ids.h)
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(1 "${variant}, the header deleted")
  expect_programs(3)
  file(REMOVE_RECURSE ${build}/far)
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(1 "${variant}, the header's folder deleted")
  expect_programs(3)
  file(REMOVE_RECURSE ${build}/CMakeFiles/tambril)
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(2 "${variant}, the work folder deleted")
  expect_programs(3)

  inode_of(old ${build}/text_ids.tambril.h)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  file(APPEND ${src}/strings.txt "NEW\tNew\tNouveau\r\n")
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_runs(2 "${generator}, a row added")
  inode_of(new ${build}/text_ids.tambril.h)
  if(old STREQUAL new)
    message(FATAL_ERROR "${generator}: the header was rewritten in place (inode ${old})")
  endif()
  file(READ ${build}/text_ids.tambril.h header)
  if(NOT header MATCHES "TEXTSTR_NEW,")
    message(FATAL_ERROR "${generator}: the header was not regenerated:\n${header}")
  endif()
  expect_programs(4)
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
