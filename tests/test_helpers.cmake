# Shared by the CMake scripts that CTest runs.

# Runs a command (in run_folder, if set) and stops with its output if it
# fails; its output is left in last_output.
function(run)
  set(where)
  if(run_folder)
    set(where WORKING_DIRECTORY ${run_folder})
  endif()
  execute_process(COMMAND ${ARGN} ${where} RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Stops with the text unless it holds every one of the strings after
# `what`, which names the text in the message.
function(expect_all_in text what)
  foreach(want IN LISTS ARGN)
    string(FIND "${text}" "${want}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${what} lacks '${want}':\n${text}")
    endif()
  endforeach()
endfunction()
