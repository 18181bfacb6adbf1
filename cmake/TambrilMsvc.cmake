# Visual Studio and other cl-like compilers (cl, clang-cl): what the MinGW
# build gets from its own options. Included before the targets are made.
if(NOT MSVC)
  return()
endif()

# /W4 is cl's strictest useful level; clang-cl would read -Wall as /Wall
# (every warning it has).
set(TAMBRIL_WARNINGS /W4)
if(TAMBRIL_WERROR)
  list(APPEND TAMBRIL_WARNINGS /WX)
endif()

# The static runtime: the program needs no redistributable beside it. The
# tests link against it too, so GoogleTest must be built the same way (its
# own CMake does so unless told gtest_force_shared_crt).
if(NOT DEFINED CMAKE_MSVC_RUNTIME_LIBRARY)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()
if(NOT CMAKE_MSVC_RUNTIME_LIBRARY_DEFAULT)
  # A parent whose first project() ran under policy CMP0091 OLD (its
  # cmake_minimum_required() is older than 3.15): CMake ignores the
  # variable, the parent's as much as this one, and puts /MD in the default
  # flags. This folder's copies of them, which only tambril's targets see,
  # lose it, and the runtime the variable names is added in its place; the
  # parent's stay as they are.
  foreach(lang C CXX)
    foreach(config ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE} Debug Release RelWithDebInfo
        MinSizeRel)
      string(TOUPPER "${config}" config)
      if(DEFINED CMAKE_${lang}_FLAGS_${config})
        string(REGEX REPLACE "(^| )[/-]M[DT]d?( |$)" "\\1" flags "${CMAKE_${lang}_FLAGS_${config}}")
        set(CMAKE_${lang}_FLAGS_${config} "${flags}")
      endif()
    endforeach()
  endforeach()
  set(tambril_runtime "${CMAKE_MSVC_RUNTIME_LIBRARY}")
  set(tambril_runtime_flag)
  foreach(tambril_pair MultiThreaded=/MT MultiThreadedDebug=/MTd MultiThreadedDLL=/MD
      MultiThreadedDebugDLL=/MDd)
    string(REPLACE "=" ";" tambril_pair "${tambril_pair}")
    list(GET tambril_pair 0 tambril_name)
    list(GET tambril_pair 1 tambril_flag)
    string(APPEND tambril_runtime_flag "$<$<STREQUAL:${tambril_runtime},${tambril_name}>:${tambril_flag}>")
  endforeach()
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${tambril_runtime_flag}>")
endif()

# For tambril.exe: big tables get the 4 GiB a 32-bit program has under 64-bit
# Windows, and the header says Windows XP (5.1). Running there needs a
# toolset that still targets XP.
set(TAMBRIL_MSVC_TOOL_LINK_OPTIONS /LARGEADDRESSAWARE /SUBSYSTEM:CONSOLE,5.01)
