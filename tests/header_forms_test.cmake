# tests/projects/header_forms with every generator, and with the rule that
# Windows hosts use: headers listed in file sets, interface sources,
# generator expressions and as precompiled headers, included twice by a
# unity build, linked as a library from another folder, made from a table
# that the build makes (declared later, or in another folder), and the
# function called from a folder with a relative table. Each program runs;
# the header the tool writes has the tool's bytes, and OUTPUT is the guarded
# header that includes it. Deleting a header's folder, or the function's
# work folder, makes the headers again.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONFIG=... -DGENERATORS=<a>,<b>... [-DCASES=<a>,<b>...]
#         -P header_forms_test.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/test_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(stage ${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${stage})
set(project ${CMAKE_CURRENT_LIST_DIR}/projects/header_forms)

# Each program and the folder it is built in.
set(programs subfolder=sub unity=. pch=. file_set=. file_set_target=. interface=. genex=.
  library=lib_user later_table=. other_folder_table=taker generated_elsewhere=taker)
set(cases_option)
if(CASES)
  string(REPLACE "," ";" CASES "${CASES}")
  string(REPLACE ";" "\\;" cases_option "-DCASES=${CASES}")
endif()

function(expect_programs)
  foreach(pair IN LISTS programs)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 folder)
    if(CASES AND NOT name IN_LIST CASES)
      continue()
    endif()
    if(name STREQUAL "generated_elsewhere" AND NOT generator MATCHES "Ninja")
      continue()
    endif()
    set(program ${build}/${folder}/${config_folder}${name})
    execute_process(COMMAND ${program} OUTPUT_VARIABLE got RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT got STREQUAL "MAX=3\n")
      message(FATAL_ERROR "${variant}: ${program} printed '${got}' (status ${status})")
    endif()
  endforeach()
endfunction()

# OUTPUT is the guarded header, CR LF, that includes the tool's own output
# beside it, which has exactly the bytes the tool writes.
function(expect_header header table)
  get_filename_component(folder ${header} DIRECTORY)
  get_filename_component(stem ${header} NAME_WLE)
  string(MD5 key ${header})
  string(SUBSTRING ${key} 0 8 key)
  string(TOUPPER "TAMBRIL_${stem}_H_${key}" guard)
  string(HEX "#ifndef ${guard}\r\n#define ${guard}\r\n#include \"${stem}.tambril.h\"\r\n#endif\r\n"
    want)
  file(READ ${header} got HEX)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${variant}: ${header} holds ${got}, expected ${want}")
  endif()
  run(${stage}/bin/tambril ${table} ${WORK_DIR}/expected.h)
  file(READ ${WORK_DIR}/expected.h want HEX)
  file(READ ${folder}/${stem}.tambril.h got HEX)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${variant}: ${folder}/${stem}.tambril.h is not what the tool writes")
  endif()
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
  set(build ${WORK_DIR}/${name})
  run(${CMAKE_COMMAND} -S ${project} -B ${build} -G ${generator} -DCMAKE_PREFIX_PATH=${stage}
    ${step} ${cases_option})
  set(options --parallel 8)
  set(config_folder)
  if(generator STREQUAL "Ninja Multi-Config")
    list(APPEND options --config Debug)
    set(config_folder Debug/)
  endif()
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_programs()
  if(NOT CASES OR unity IN_LIST CASES)
    expect_header(${build}/unity_h/ids.h ${project}/strings.txt)
  endif()
  if(NOT CASES OR subfolder IN_LIST CASES)
    expect_header(${build}/sub/ids.h ${project}/sub/strings.txt)
  endif()
  run(${CMAKE_COMMAND} --build ${build} ${options})
  if(last_output MATCHES "tambril ok|Building C object|Linking" OR
     (generator MATCHES "Ninja" AND NOT last_output MATCHES "ninja: no work to do"))
    message(FATAL_ERROR "${variant}: a second build had work to do:\n${last_output}")
  endif()

  # A header's folder deleted by hand, then every work folder of the
  # function: each build makes the headers again.
  if(NOT CASES OR unity IN_LIST CASES)
    file(REMOVE_RECURSE ${build}/unity_h)
    run(${CMAKE_COMMAND} --build ${build} ${options})
    expect_header(${build}/unity_h/ids.h ${project}/strings.txt)
    expect_programs()
  endif()
  file(GLOB_RECURSE work_folders LIST_DIRECTORIES ON ${build}/*/tambril)
  file(REMOVE_RECURSE ${work_folders})
  run(${CMAKE_COMMAND} --build ${build} ${options})
  expect_programs()
endforeach()

# With make a table made in another folder needs the target that makes it,
# and configuration says so.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/elsewhere -G "Unix Makefiles"
  -DCMAKE_PREFIX_PATH=${stage} -DCASES=generated_elsewhere -DELSEWHERE_ANY_GENERATOR=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[\n ]+" " " flat "${out}")
if(status EQUAL 0 OR NOT flat MATCHES "the table [^ ]*/maker/made.txt is made in [^ ]*/maker; from [^ ]*/taker name the target that makes it in DEPENDS")
  message(FATAL_ERROR "a table made in another folder, with make, gave status ${status}:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
