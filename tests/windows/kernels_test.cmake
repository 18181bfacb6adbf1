# The kernels that the Windows program takes the processor to have, against
# what the Linux host that runs it under Wine reports in /proc/cpuinfo: a
# kernel taken for missing is never used, nor compared with the model. The
# program's own detection (CPUID in MSVC mode, the compiler's with MinGW) is
# what is checked; the host's flags are read apart from it.
#   cmake -DREPLAY=fuzz_replay.exe -DEMULATOR=wine -P kernels_test.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../test_helpers.cmake)

file(STRINGS /proc/cpuinfo flags REGEX "^flags[\t ]*:" LIMIT_COUNT 1)
if(NOT flags)
  message(FATAL_ERROR "/proc/cpuinfo names no flags")
endif()
string(REGEX REPLACE "^flags[\t ]*:[\t ]*" "" flags "${flags}")
string(REPLACE " " ";" flags "${flags}")

set(want plain)
if("sse2" IN_LIST flags)
  list(APPEND want sse2)
endif()
# Linux drops avx and avx2 from the flags when the system does not save the
# AVX registers, as the program's own check does.
if("avx2" IN_LIST flags AND "bmi1" IN_LIST flags AND "bmi2" IN_LIST flags)
  list(APPEND want avx2)
endif()

run(${EMULATOR} ${REPLAY} --kernels)
string(REGEX REPLACE "\r?\n$" "" got "${last_output}")
string(REGEX REPLACE "\r?\n" ";" got "${got}")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the program takes the processor to have the kernels '${got}'; "
                      "the host reports '${want}'")
endif()
