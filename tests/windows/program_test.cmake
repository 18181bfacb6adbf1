# tambril.exe as it ships: it imports only the reviewed functions, its
# header says Windows XP (5.1) and no time, it is large-address-aware and
# stripped, and it carries its manifest.
#   cmake -DEXE=... -DOBJDUMP=... -DIMPORTS=... -P program_test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../test_helpers.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

# DLL!function for each import.
string(REPLACE "\n" ";" lines "${dump}")
set(imports)
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: ([^ ]+)")
    set(dll ${CMAKE_MATCH_1})
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
file(STRINGS ${IMPORTS} reviewed REGEX "^[^#]")
list(SORT reviewed)
if(NOT imports STREQUAL reviewed)
  set(added ${imports})
  list(REMOVE_ITEM added ${reviewed})
  set(gone ${reviewed})
  list(REMOVE_ITEM gone ${imports})
  message(FATAL_ERROR "imports differ from ${IMPORTS}:\n  new: ${added}\n  no longer: ${gone}")
endif()

expect_all_in("${dump}" "the header" "MajorOSystemVersion\t5" "MinorOSystemVersion\t1"
              "MajorSubsystemVersion\t5" "MinorSubsystemVersion\t1" "large address aware"
              "Time/Date\t\tThu Jan  1 00:00:00 1970")
file(STRINGS ${EXE} manifest REGEX "requestedExecutionLevel level=\"asInvoker\"")
if(NOT manifest)
  message(FATAL_ERROR "${EXE} has no manifest that asks to run as the invoker")
endif()
if(dump MATCHES "\\.debug_")
  message(FATAL_ERROR "${EXE} is not stripped")
endif()
