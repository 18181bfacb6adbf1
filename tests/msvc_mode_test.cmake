# A cl-like compiler (clang-cl in MSVC mode, cmake/i686-clang-cl-wine.cmake)
# gets what docs/windows.md promises: an optimised build when no build type is
# given, a given one kept, /W4 (with /WX under TAMBRIL_WERROR) instead of
# -Wall, which clang-cl reads as every warning it has, and the static runtime.
# As a subproject tambril keeps /W4 and its runtime to its own targets and
# takes the runtime its parent sets.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... [-DOLD_POLICY_PARENT=ON]
#         [-DBUILD_DEBUG=ON [-DWINE=... -DTOOL=<this build's tambril>]]
#         -P msvc_mode_test.cmake
#
# OLD_POLICY_PARENT checks only a parent that declares a CMake older than
# 3.15 (policy CMP0091 OLD); BUILD_DEBUG also builds the Debug program and,
# given WINE, converts a table with it (see tests/CMakeLists.txt for both).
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

# The compile commands of tambril's scanner and of the parent's main.c in a
# parent project that adds tambril with add_subdirectory().
function(configure_parent minimum)
  set(src ${WORK_DIR}/parent-${minimum})
  file(WRITE ${src}/main.c "int main(void) { return 0; }\n")
  file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION ${minimum})\n"
    "project(parent C)\nadd_subdirectory(${SOURCE_DIR} tambril)\nadd_executable(parent main.c)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${src}/build -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/i686-clang-cl-wine.cmake -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring a parent with ${ARGN} failed:\n${out}")
  endif()
  file(READ ${src}/build/compile_commands.json commands)
  string(REGEX MATCH "\"command\": \"[^\"]*src/scanner\\.cc\"" scanner "${commands}")
  string(REGEX MATCH "\"command\": \"[^\"]*/main\\.c\"" parent "${commands}")
  set(scanner "${scanner}" PARENT_SCOPE)
  set(parent "${parent}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(OLD_POLICY_PARENT)
  # Where the first project() ran under CMP0091 OLD, CMake puts /MD in the
  # default flags and ignores CMAKE_MSVC_RUNTIME_LIBRARY for every target:
  # tambril.exe would need the redistributable.
  configure_parent(3.14)
  expect("tambril's scanner under an old-policy parent" "${scanner}" " [-/]MT " "![-/]MD ")
  expect("the old-policy parent's main.c" "${parent}" " [-/]MD " "![-/]MT ")
  # The runtime such a parent names, which CMake ignores for every target,
  # is still the one tambril's targets follow.
  configure_parent(3.10 -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded$<$<CONFIG:Debug>:Debug>DLL)
  expect("tambril's scanner under an old-policy parent that names DLL" "${scanner}" " [-/]MD "
    "![-/]MT")
  configure_parent(3.10 -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDebug)
  expect("tambril's scanner under an old-policy parent that names MultiThreadedDebug" "${scanner}"
    " [-/]MTd " "![-/]MD")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

configure_parent(3.20)
expect("tambril's scanner in a parent" "${scanner}" " /W4 " " -MT ")
expect("the parent's main.c" "${parent}" " -MD " "!/W4" "!-MT ")
configure_parent(3.20 -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL)
expect("tambril's scanner in a parent that sets its runtime" "${scanner}" " -MD " "!-MT")

configure(default)
expect("the build type when none is given" "${build_type}" "=Release$")
expect("the scanner's compile command" "${scanner}" " /W4 " " -MT " "!-Wall" "!/WX" "!/Od")

configure(debug -DCMAKE_BUILD_TYPE=Debug -DTAMBRIL_WERROR=ON)
expect("the build type given" "${build_type}" "=Debug$")
expect("the scanner's compile command" "${scanner}" " /W4 " " /WX " " -MTd " "!-Wall")
if(BUILD_DEBUG)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/debug --target tambril --parallel
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the Debug build failed:\n${out}")
  endif()
  if(WINE)
    # It converts as this build's tool (TOOL) does, to the byte.
    file(COPY ${SOURCE_DIR}/examples/strings.txt DESTINATION ${WORK_DIR}/run)
    foreach(tool native debug)
      set(command ${TOOL})
      if(tool STREQUAL "debug")
        set(command ${WINE} ${WORK_DIR}/debug/tambril.exe)
      endif()
      execute_process(COMMAND ${command} strings.txt ${tool}.h /verbose
        WORKING_DIRECTORY ${WORK_DIR}/run RESULT_VARIABLE status OUTPUT_VARIABLE said_${tool})
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "the ${tool} tool failed (${status}):\n${said_${tool}}")
      endif()
      file(READ ${WORK_DIR}/run/${tool}.h header_${tool} HEX)
    endforeach()
    string(HEX "${said_native}" said_native)
    string(HEX "${said_debug}" said_debug)
    if(NOT said_debug STREQUAL said_native OR NOT header_debug STREQUAL header_native)
      message(FATAL_ERROR "the Debug program's output or header differs from the native tool's")
    endif()
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
