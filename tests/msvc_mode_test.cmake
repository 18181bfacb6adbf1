# A cl-like compiler (clang-cl in MSVC mode, cmake/i686-clang-cl-wine.cmake)
# gets what the README promises: an optimised build when no build type is
# given, a given one kept, /W4 (with /WX under TAMBRIL_WERROR) instead of
# -Wall, which clang-cl reads as every warning it has, and the static runtime.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P msvc_mode_test.cmake
cmake_minimum_required(VERSION 3.20)

function(configure name)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/i686-clang-cl-wine.cmake -DTAMBRIL_BUILD_TESTS=OFF
    -DTAMBRIL_BUILD_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} failed:\n${out}")
  endif()
  file(STRINGS ${WORK_DIR}/${name}/CMakeCache.txt type REGEX "^CMAKE_BUILD_TYPE:")
  set(build_type "${type}" PARENT_SCOPE)
  # The command that compiles the scanner, as the build runs it.
  file(READ ${WORK_DIR}/${name}/compile_commands.json commands)
  string(REGEX MATCH "\"command\": \"[^\"]*src/scanner\\.cc\"" scanner "${commands}")
  set(scanner "${scanner}" PARENT_SCOPE)
endfunction()

function(expect what text)
  foreach(pattern IN LISTS ARGN)
    if(pattern MATCHES "^!(.*)")
      if(text MATCHES "${CMAKE_MATCH_1}")
        message(FATAL_ERROR "${what} has '${CMAKE_MATCH_1}':\n${text}")
      endif()
    elseif(NOT text MATCHES "${pattern}")
      message(FATAL_ERROR "${what} lacks '${pattern}':\n${text}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
configure(default)
expect("the build type when none is given" "${build_type}" "=Release$")
expect("the scanner's compile command" "${scanner}" " /W4 " " -MT " "!-Wall" "!/WX" "!/Od")

configure(debug -DCMAKE_BUILD_TYPE=Debug -DTAMBRIL_WERROR=ON)
expect("the build type given" "${build_type}" "=Debug$")
expect("the scanner's compile command" "${scanner}" " /W4 " " /WX " " -MTd " "!-Wall")
file(REMOVE_RECURSE ${WORK_DIR})
