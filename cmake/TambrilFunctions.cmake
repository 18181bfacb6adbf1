# tambril_add_header(OUTPUT <header> TABLE <table> [VERBOSE])
#
# Adds the custom command that turns TABLE into the header OUTPUT with
# Tambril::tambril. A relative OUTPUT is taken in the current binary folder,
# a relative TABLE in the current source folder. The command depends on the
# table and on the tool, so editing the table regenerates the header; list
# the header among a target's sources so that it is built before it.
include_guard(GLOBAL)

function(tambril_add_header)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "VERBOSE" "OUTPUT;TABLE" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tambril_add_header: unknown argument(s): ${ARG_UNPARSED_ARGUMENTS}"
                        " (expected OUTPUT <header> TABLE <table> [VERBOSE])")
  endif()
  if(ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tambril_add_header: ${ARG_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(NOT ARG_OUTPUT)
    message(FATAL_ERROR "tambril_add_header: OUTPUT <header> is required")
  endif()
  if(NOT ARG_TABLE)
    message(FATAL_ERROR "tambril_add_header: TABLE <table> is required")
  endif()
  if(NOT TARGET Tambril::tambril)
    message(FATAL_ERROR "tambril_add_header: the Tambril::tambril target is missing;"
                        " use find_package(Tambril) or add the tambril project first")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(table "${ARG_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output_folder "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_folder}")

  set(options)
  if(ARG_VERBOSE)
    set(options /verbose)
  endif()

  # A tool built in this project is depended on by name, an installed one by
  # its file.
  get_target_property(tool Tambril::tambril ALIASED_TARGET)
  if(tool)
    set(tool_dependency ${tool})
  else()
    set(tool Tambril::tambril)
    set(tool_dependency $<TARGET_FILE:Tambril::tambril>)
  endif()

  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${tool} "${table}" "${output}" ${options}
    DEPENDS "${table}" ${tool_dependency}
    COMMENT "Generating ${shown} from its string table"
    VERBATIM)
endfunction()
