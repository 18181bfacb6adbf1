# tambril.exe as it ships, from either compiler (MinGW-w64 or a cl-like one):
# it imports only the reviewed functions, its header says Windows XP (5.1),
# it is large-address-aware, carries no debug information and its manifest,
# and (from MinGW) has no time stamp.
#   cmake -DEXE=... -DOBJDUMP=... -DIMPORTS=... -P program_test.cmake
# OBJDUMP is GNU objdump or llvm-objdump; their -p output differs in layout.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../test_helpers.cmake)

run(${OBJDUMP} -p ${EXE})
set(dump "${last_output}")

# DLL!function for each import. Windows takes DLL names in any letter case
# (MinGW's import libraries say KERNEL32.dll, Wine's kernel32.dll).
string(REPLACE "\n" ";" lines "${dump}")
set(imports)
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: ([^ ]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
  elseif(dll AND line MATCHES "^[\t ]+([0-9a-f]+\t +)?[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND imports "${dll}!${CMAKE_MATCH_2}")
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
file(STRINGS ${IMPORTS} listed REGEX "^[^#]")
set(reviewed)
foreach(entry IN LISTS listed)
  string(FIND "${entry}" "!" cut)
  string(SUBSTRING "${entry}" 0 ${cut} listed_dll)
  string(SUBSTRING "${entry}" ${cut} -1 function)
  string(TOUPPER "${listed_dll}" listed_dll)
  list(APPEND reviewed "${listed_dll}${function}")
endforeach()
list(SORT reviewed)
if(NOT imports)
  message(FATAL_ERROR "no imports read from ${OBJDUMP} -p ${EXE}:\n${dump}")
endif()
if(NOT imports STREQUAL reviewed)
  set(added ${imports})
  list(REMOVE_ITEM added ${reviewed})
  set(gone ${reviewed})
  list(REMOVE_ITEM gone ${imports})
  message(FATAL_ERROR "imports differ from ${IMPORTS}:\n  new: ${added}\n  no longer: ${gone}")
endif()

foreach(field MajorOSystemVersion\t5 MinorOSystemVersion\t1 MajorSubsystemVersion\t5
              MinorSubsystemVersion\t1)
  string(REPLACE "\t" "[\t ]+" pattern "${field}")
  if(NOT dump MATCHES "\n${pattern}\n")
    message(FATAL_ERROR "the header lacks ${field}:\n${dump}")
  endif()
endforeach()
expect_all_in("${dump}" "the header" "large address aware")

# The same sources give the same bytes: GNU ld writes no time stamp; a
# cl-like linker writes a hash of the program there (/Brepro).
if(NOT OBJDUMP MATCHES "llvm")
  expect_all_in("${dump}" "the header" "Time/Date\t\tThu Jan  1 00:00:00 1970")
endif()
# What the manifest promises: the user's own rights (no virtualisation),
# trustInfo in the namespace XP reads, and Vista to 11 as supported systems.
file(STRINGS ${EXE} manifest REGEX "<")
string(JOIN "\n" manifest ${manifest})
expect_all_in("${manifest}" "the manifest" "requestedExecutionLevel level=\"asInvoker\""
  "xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\""
  "{e2011457-1546-43c5-a5fe-008deee3d3f0}" "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
  "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
  "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")
# Windows reads the manifest only as resource 1 of type 24, and only as
# given: the resource must hold src/tambril.manifest byte for byte.
if(READOBJ)
  run(${READOBJ} --coff-resources ${EXE})
  if(NOT last_output MATCHES "Type: MANIFEST \\(ID 24\\) \\[[^[]*Name: \\(ID 1\\)")
    message(FATAL_ERROR "${EXE} has no resource 1 of type 24 (a manifest):\n${last_output}")
  endif()
  # Its data rows only: other resources (the version) have rows too.
  string(FIND "${last_output}" "Type: MANIFEST (ID 24)" at)
  string(SUBSTRING "${last_output}" ${at} -1 manifest_part)
  string(REGEX REPLACE "\n *\\)\n.*" "" manifest_part "${manifest_part}")
  string(REGEX MATCHALL "\n *[0-9A-F]+: [0-9A-F ]+\\|" rows "${manifest_part}")
  set(resource "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n *[0-9A-F]+: ([0-9A-F ]+)\\|$" "\\1" row "${row}")
    string(REPLACE " " "" row "${row}")
    string(APPEND resource "${row}")
  endforeach()
  file(READ ${MANIFEST} expected HEX)
  string(TOUPPER "${expected}" expected)
  if(NOT resource STREQUAL expected)
    message(FATAL_ERROR "${EXE}'s manifest resource is not ${MANIFEST}")
  endif()
endif()

# Debug information: DWARF sections (GNU tools) or a reference to a PDB file
# (Microsoft's), whose path the CodeView record holds as text.
run(${OBJDUMP} -h ${EXE})
if(last_output MATCHES "\\.debug_")
  message(FATAL_ERROR "${EXE} is not stripped")
endif()
file(STRINGS ${EXE} pdb REGEX "\\.[pP][dD][bB]$")
if(pdb)
  message(FATAL_ERROR "${EXE} names a PDB file: ${pdb}")
endif()
