# tambril_add_header(OUTPUT <header> TABLE <table> [VERBOSE] [TARGET <name>])
#
# Adds the custom command that turns TABLE into the header OUTPUT with
# tambril. A relative OUTPUT is taken in the current binary folder, a
# relative TABLE in the current source folder. The command depends on the
# table and on the tool, so editing the table regenerates the header; list
# the header among a target's sources so that it is built before it, or give
# TARGET to get a custom target of that name that targets in any folder can
# depend on (add_dependencies); its TAMBRIL_HEADER property is the header's
# path.
#
# The header file is only written when its bytes change, so an edit of the
# table's other columns (the translations) rebuilds nothing.
#
# In a cross build the tool must run on the build machine: the function
# takes TAMBRIL_HOST_EXECUTABLE if set, else a tambril found on the build
# machine's PATH, else (when tambril is part of the build) builds one for the
# build machine.
include_guard(GLOBAL)

set(TAMBRIL_HOST_EXECUTABLE "" CACHE FILEPATH
  "tambril for the build machine, used to generate headers in cross builds")

# Sets ${tool_var} to the command that runs tambril on the build machine and
# ${dependency_var} to what the custom command depends on for it.
function(_tambril_host_tool tool_var dependency_var)
  get_target_property(built Tambril::tambril ALIASED_TARGET)
  if(NOT CMAKE_CROSSCOMPILING OR NOT built)
    # Not cross-compiling, or an installed package: that tool runs here. A
    # tool built in this project is depended on by name, an installed one by
    # its file.
    if(built)
      set(${tool_var} ${built} PARENT_SCOPE)
      set(${dependency_var} ${built} PARENT_SCOPE)
    else()
      set(${tool_var} Tambril::tambril PARENT_SCOPE)
      set(${dependency_var} $<TARGET_FILE:Tambril::tambril> PARENT_SCOPE)
    endif()
    return()
  endif()
  if(TAMBRIL_HOST_EXECUTABLE)
    set(${tool_var} ${TAMBRIL_HOST_EXECUTABLE} PARENT_SCOPE)
    set(${dependency_var} ${TAMBRIL_HOST_EXECUTABLE} PARENT_SCOPE)
    return()
  endif()
  find_program(TAMBRIL_HOST_FOUND tambril NO_CMAKE_FIND_ROOT_PATH
    DOC "tambril found on the build machine")
  if(TAMBRIL_HOST_FOUND)
    set(${tool_var} ${TAMBRIL_HOST_FOUND} PARENT_SCOPE)
    set(${dependency_var} ${TAMBRIL_HOST_FOUND} PARENT_SCOPE)
    return()
  endif()
  get_property(source_dir GLOBAL PROPERTY TAMBRIL_SOURCE_DIR)
  if(NOT TAMBRIL_BUILD_HOST_TOOL OR NOT source_dir)
    message(FATAL_ERROR "tambril_add_header: this is a cross build and no tambril for the build "
                        "machine was found; set TAMBRIL_HOST_EXECUTABLE to one, put one on PATH, "
                        "or set TAMBRIL_BUILD_HOST_TOOL=ON")
  endif()
  if(NOT TARGET tambril_host)
    # A build of its own, with the build machine's compiler.
    include(ExternalProject)
    set(host_binary_dir ${CMAKE_BINARY_DIR}/tambril-host)
    set(host_tool ${host_binary_dir}/tambril${CMAKE_HOST_EXECUTABLE_SUFFIX})
    ExternalProject_Add(tambril_host
      SOURCE_DIR ${source_dir}
      BINARY_DIR ${host_binary_dir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTAMBRIL_BUILD_TESTS=OFF
                 -DTAMBRIL_BUILD_BENCHMARKS=OFF -DTAMBRIL_INSTALL=OFF
      BUILD_BYPRODUCTS ${host_tool}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
    set_property(GLOBAL PROPERTY TAMBRIL_HOST_TOOL ${host_tool})
  endif()
  get_property(host_tool GLOBAL PROPERTY TAMBRIL_HOST_TOOL)
  set(${tool_var} ${host_tool} PARENT_SCOPE)
  set(${dependency_var} tambril_host PARENT_SCOPE)
endfunction()

function(tambril_add_header)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "VERBOSE" "OUTPUT;TABLE;TARGET" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tambril_add_header: unknown argument(s): ${ARG_UNPARSED_ARGUMENTS}"
                        " (expected OUTPUT <header> TABLE <table> [VERBOSE] [TARGET <name>])")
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
  if(ARG_TARGET AND TARGET ${ARG_TARGET})
    message(FATAL_ERROR "tambril_add_header: a target named ${ARG_TARGET} exists already")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(table "${ARG_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output_folder "${output}" DIRECTORY)
  get_filename_component(output_name "${output}" NAME)
  file(MAKE_DIRECTORY "${output_folder}")
  # The tool writes a fresh file beside a stamp each time the table or the
  # tool changes; the header is copied from it only when the bytes differ.
  # Ninja then skips what depends on an unchanged header (restat), and so
  # does make, which sees the header's time unchanged.
  string(MD5 key "${output}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/tambril/${output_name}-${key}")
  file(MAKE_DIRECTORY "${work}")
  set(fresh "${work}/${output_name}")
  set(stamp "${work}/${output_name}.stamp")

  set(options)
  if(ARG_VERBOSE)
    set(options /verbose)
  endif()
  _tambril_host_tool(tool tool_dependency)

  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${fresh}"
    COMMAND ${tool} "${table}" "${fresh}" ${options}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS "${table}" ${tool_dependency}
    COMMENT "Generating ${shown} from its string table"
    VERBATIM)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${fresh}" "${output}"
    DEPENDS "${stamp}"
    VERBATIM)
  if(ARG_TARGET)
    add_custom_target(${ARG_TARGET} DEPENDS "${output}")
    set_target_properties(${ARG_TARGET} PROPERTIES TAMBRIL_HEADER "${output}")
  endif()
endfunction()
