# tambril_add_header(OUTPUT <header> TABLE <table> [VERBOSE] [TARGET <name>])
#
# Adds the rule that turns TABLE into the header OUTPUT with tambril. A
# relative OUTPUT is taken in the current binary folder, a relative TABLE in
# the current source folder. The rule depends on the table and on the tool's
# file, so editing the table or rebuilding the tool makes the header again;
# so does the next build when the header is missing.
#
# The header is made by one rule, owned by one target: TARGET if given (its
# TAMBRIL_HEADER property is the header's path), else a target of this
# folder's headers. Every target, in any folder, that lists the header among
# its sources is made to wait for that target; other users depend on TARGET
# (add_dependencies). A header that no target lists, made without TARGET,
# stops configuration: nothing would ever make it.
#
# The tool writes a fresh copy, and writes the header itself only when the
# copy's bytes differ from it: the tool replaces a file whole, so a reader
# sees the old header or the new one, never part of one, and an edit of the
# table's other columns (the translations) rebuilds nothing. A stamp file
# records the run for make, which judges by file times.
#
# The tool: TAMBRIL_HOST_EXECUTABLE if set; else the package's or the
# project's own; in a cross build with tambril as a subproject, a tambril of
# the same version on the build machine's PATH, else one built for the build
# machine from the same sources (TAMBRIL_BUILD_HOST_TOOL).
include_guard(GLOBAL)

set(TAMBRIL_HOST_EXECUTABLE "" CACHE FILEPATH
  "tambril that runs on the build machine, used to generate every header")

# Sets ${var} to the version that tambril's usage text names, or to "" when
# `tool` does not run here or is no tambril.
function(_tambril_version_of var tool)
  execute_process(COMMAND "${tool}" /? RESULT_VARIABLE status OUTPUT_VARIABLE usage
    ERROR_QUIET TIMEOUT 20)
  set(version "")
  if(status EQUAL 0 AND usage MATCHES "TAMBRIL[^\n]*\n[ \t]*Version ([0-9]+(\\.[0-9]+)*)")
    set(version ${CMAKE_MATCH_1})
  endif()
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

# Adds the ExternalProject that builds tambril for the build machine from
# `source_dir`, with the build machine's compiler: none of the variables by
# which CMake takes a compiler, its flags or a toolchain file from the
# environment reaches it. Sets ${var} to the tool's path.
function(_tambril_build_host_tool var source_dir)
  include(ExternalProject)
  set(host_dir ${CMAKE_BINARY_DIR}/tambril-host)
  set(suffix "")
  if(CMAKE_HOST_WIN32)
    set(suffix .exe)
  endif()
  set(clean_env ${CMAKE_COMMAND} -E env)
  foreach(name CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE CMAKE_GENERATOR
      CMAKE_GENERATOR_PLATFORM CMAKE_GENERATOR_TOOLSET CMAKE_GENERATOR_INSTANCE
      CMAKE_BUILD_TYPE CMAKE_CONFIGURATION_TYPES CMAKE_OSX_ARCHITECTURES CMAKE_INSTALL_PREFIX)
    list(APPEND clean_env --unset=${name})
  endforeach()
  # One configuration, in one known place: Ninja Multi-Config gives way to
  # Ninja; the IDE generators build Release in a folder of its own.
  set(generator ${CMAKE_GENERATOR})
  if(generator STREQUAL "Ninja Multi-Config")
    set(generator Ninja)
  endif()
  set(configure ${clean_env} ${CMAKE_COMMAND} -G ${generator})
  set(build ${clean_env} ${CMAKE_COMMAND} --build <BINARY_DIR> --target tambril)
  if(generator MATCHES "Ninja|Makefiles")
    list(APPEND configure -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
    set(tool ${host_dir}/tambril${suffix})
    if(generator MATCHES "Makefiles")
      # Within make's own job slots.
      set(build ${clean_env} $(MAKE) tambril)
    endif()
  else()
    set(tool ${host_dir}/Release/tambril${suffix})
    list(APPEND build --config Release)
  endif()
  list(APPEND configure -DCMAKE_BUILD_TYPE=Release -DTAMBRIL_BUILD_TESTS=OFF
    -DTAMBRIL_BUILD_BENCHMARKS=OFF -DTAMBRIL_INSTALL=OFF <SOURCE_DIR>)
  ExternalProject_Add(tambril_host
    SOURCE_DIR ${source_dir}
    BINARY_DIR ${host_dir}
    CONFIGURE_COMMAND ${configure}
    BUILD_COMMAND ${build}
    BUILD_BYPRODUCTS ${tool}
    INSTALL_COMMAND "")
  # Built again when its sources change, and only then.
  file(GLOB sources ${source_dir}/src/* ${source_dir}/cmake/*.cmake)
  ExternalProject_Add_StepDependencies(tambril_host build ${source_dir}/CMakeLists.txt ${sources})
  set(${var} ${tool} PARENT_SCOPE)
endfunction()

# Sets ${tool_var} to the command that runs tambril on the build machine and
# ${depends_var} to what the rules depend on for it: the tool's file, and the
# target that makes it. Chosen once per configuration, and named then.
function(_tambril_host_tool tool_var depends_var)
  get_property(chosen GLOBAL PROPERTY _TAMBRIL_TOOL SET)
  if(NOT chosen)
    _tambril_choose_host_tool(tool depends)
    set_property(GLOBAL PROPERTY _TAMBRIL_TOOL "${tool}")
    set_property(GLOBAL PROPERTY _TAMBRIL_TOOL_DEPENDS "${depends}")
  endif()
  get_property(tool GLOBAL PROPERTY _TAMBRIL_TOOL)
  get_property(depends GLOBAL PROPERTY _TAMBRIL_TOOL_DEPENDS)
  set(${tool_var} "${tool}" PARENT_SCOPE)
  set(${depends_var} "${depends}" PARENT_SCOPE)
endfunction()

function(_tambril_choose_host_tool tool_var depends_var)
  get_property(version GLOBAL PROPERTY TAMBRIL_VERSION)
  get_target_property(built Tambril::tambril ALIASED_TARGET)
  if(TAMBRIL_HOST_EXECUTABLE)
    _tambril_version_of(found "${TAMBRIL_HOST_EXECUTABLE}")
    if(NOT found)
      message(FATAL_ERROR "tambril_add_header: TAMBRIL_HOST_EXECUTABLE=${TAMBRIL_HOST_EXECUTABLE}"
                          " is not a tambril that runs here")
    endif()
    if(version AND NOT found VERSION_EQUAL version)
      message(WARNING "tambril: TAMBRIL_HOST_EXECUTABLE=${TAMBRIL_HOST_EXECUTABLE} is version"
                      " ${found}, this tambril is ${version}")
    endif()
    message(STATUS "tambril: headers are generated by ${TAMBRIL_HOST_EXECUTABLE} (TAMBRIL_HOST_EXECUTABLE)")
    set(${tool_var} ${TAMBRIL_HOST_EXECUTABLE} PARENT_SCOPE)
    set(${depends_var} ${TAMBRIL_HOST_EXECUTABLE} PARENT_SCOPE)
    return()
  endif()
  if(NOT built)
    # The installed package, whose configuration has refused a tool that
    # cannot run here.
    set(${tool_var} $<TARGET_FILE:Tambril::tambril> PARENT_SCOPE)
    set(${depends_var} $<TARGET_FILE:Tambril::tambril> PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    # A target named in DEPENDS is depended on by its file too.
    set(${tool_var} $<TARGET_FILE:${built}> PARENT_SCOPE)
    set(${depends_var} ${built} PARENT_SCOPE)
    return()
  endif()
  find_program(TAMBRIL_HOST_FOUND tambril NO_CMAKE_FIND_ROOT_PATH
    DOC "tambril found on the build machine")
  if(TAMBRIL_HOST_FOUND)
    _tambril_version_of(found "${TAMBRIL_HOST_FOUND}")
    if(found VERSION_EQUAL version)
      message(STATUS "tambril: headers are generated by ${TAMBRIL_HOST_FOUND} (version ${found}, found on PATH)")
      set(${tool_var} ${TAMBRIL_HOST_FOUND} PARENT_SCOPE)
      set(${depends_var} ${TAMBRIL_HOST_FOUND} PARENT_SCOPE)
      return()
    elseif(found)
      message(STATUS "tambril: ${TAMBRIL_HOST_FOUND} is version ${found}, not ${version}: not used")
    else()
      message(STATUS "tambril: ${TAMBRIL_HOST_FOUND} is not a tambril that runs here: not used")
    endif()
  endif()
  get_property(source_dir GLOBAL PROPERTY TAMBRIL_SOURCE_DIR)
  if(NOT TAMBRIL_BUILD_HOST_TOOL OR NOT source_dir)
    message(FATAL_ERROR "tambril_add_header: this is a cross build and no tambril ${version} for "
                        "the build machine was found; set TAMBRIL_HOST_EXECUTABLE to one, put one on "
                        "PATH, or set TAMBRIL_BUILD_HOST_TOOL=ON")
  endif()
  _tambril_build_host_tool(tool ${source_dir})
  message(STATUS "tambril: headers are generated by ${tool}, built from ${source_dir}")
  set(${tool_var} ${tool} PARENT_SCOPE)
  set(${depends_var} ${tool} tambril_host PARENT_SCOPE)
endfunction()

# The script that compares the fresh copy with the header where no POSIX
# shell runs the rules (Windows hosts).
function(_tambril_replace_script var)
  set(script ${CMAKE_BINARY_DIR}/CMakeFiles/tambril/write_if_different.cmake)
  # Written only when its text changes.
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [[
# Runs TOOL on TABLE into HEADER when FRESH, its output, differs from
# HEADER; then touches STAMP.
set(same OFF)
if(EXISTS "${HEADER}")
  file(SHA256 "${FRESH}" new)
  file(SHA256 "${HEADER}" old)
  if(new STREQUAL old)
    set(same ON)
  endif()
endif()
if(NOT same)
  execute_process(COMMAND "${TOOL}" "${TABLE}" "${HEADER}" RESULT_VARIABLE status
    OUTPUT_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${said}")
  endif()
endif()
file(TOUCH "${STAMP}")
]])
  set(${var} ${script} PARENT_SCOPE)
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
  get_source_file_property(table_generated "${table}" GENERATED)
  if(NOT EXISTS "${table}" AND NOT table_generated)
    message(FATAL_ERROR "tambril_add_header: the table ${table} does not exist")
  endif()
  get_property(headers GLOBAL PROPERTY _TAMBRIL_HEADERS)
  if(output IN_LIST headers)
    message(FATAL_ERROR "tambril_add_header: ${output} is made by another call already")
  endif()
  get_filename_component(output_folder "${output}" DIRECTORY)
  get_filename_component(output_name "${output}" NAME)
  file(MAKE_DIRECTORY "${output_folder}")
  string(MD5 key "${output}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/tambril/${output_name}-${key}")
  set(fresh "${work}.new")
  set(stamp "${work}.stamp")

  set(options)
  if(ARG_VERBOSE)
    set(options /verbose)
  endif()
  _tambril_host_tool(tool tool_depends)

  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${output}")
  set(comment "Generating ${shown} from its string table")
  if(CMAKE_HOST_WIN32 OR _TAMBRIL_CMAKE_STEP)
    _tambril_replace_script(script)
    set(steps
      COMMAND ${tool} "${table}" "${fresh}" ${options}
      COMMAND ${CMAKE_COMMAND} "-DTOOL=${tool}" "-DTABLE=${table}" "-DFRESH=${fresh}"
              "-DHEADER=${output}" "-DSTAMP=${stamp}" -P ${script})
  else()
    # One shell and cmp besides the tool: the run costs little more than the
    # tool itself. A failed run ends it before the header is touched. The
    # second run, which writes the header (for less than mv would cost), is
    # quiet, and repeated aloud only should it fail.
    set(steps COMMAND)
    if(CMAKE_GENERATOR MATCHES "Make")
      # make would start a cmake process to print the comment: the shell
      # prints it, and make's own is turned off with an empty one.
      list(APPEND steps echo "${comment}" &&)
      set(comment "")
    endif()
    list(APPEND steps ${tool} "${table}" "${fresh}" ${options} || exit 1
      && cmp -s "${fresh}" "${output}" || ${tool} "${table}" "${output}" > /dev/null
      || ${tool} "${table}" "${output}" || exit 1 && : > "${stamp}")
  endif()
  get_filename_component(work_folder "${work}" DIRECTORY)
  file(MAKE_DIRECTORY "${work_folder}")
  set(made "${output}")
  set(header_depends)
  if(CMAKE_GENERATOR MATCHES "Make")
    # make judges the stamp alone and never remakes a by-product, so a
    # header deleted by hand would stay missing. There the header is the
    # output of a rule without a command, which the stamp depends on: a
    # missing header counts as remade and the step runs again; a present
    # one is never newer than the stamp.
    add_custom_command(OUTPUT "${output}" COMMENT "" VERBATIM)
    set(made)
    set(header_depends "${output}")
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${made} "${fresh}"
    ${steps}
    DEPENDS "${table}" ${tool_depends} ${header_depends}
    COMMENT "${comment}"
    VERBATIM)

  # The one target that owns the rule.
  if(ARG_TARGET)
    set(owner ${ARG_TARGET})
    add_custom_target(${owner} DEPENDS "${stamp}")
    set_target_properties(${owner} PROPERTIES TAMBRIL_HEADER "${output}")
  else()
    string(MD5 folder_key "${CMAKE_CURRENT_BINARY_DIR}")
    string(SUBSTRING "${folder_key}" 0 12 folder_key)
    set(owner tambril_headers_${folder_key})
    if(TARGET ${owner})
      target_sources(${owner} PRIVATE "${stamp}")
    else()
      add_custom_target(${owner} SOURCES "${stamp}")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_HEADERS "${output}")
  set_property(GLOBAL PROPERTY _TAMBRIL_OWNER_${key} ${owner})
  set_property(GLOBAL PROPERTY _TAMBRIL_NAMED_${key} "${ARG_TARGET}")
  get_property(deferred GLOBAL PROPERTY _TAMBRIL_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY _TAMBRIL_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tambril_connect_users)
  endif()
endfunction()

# Sets ${var} to the build targets of `dir` and of every folder below it.
function(_tambril_targets_below var dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _tambril_targets_below(below ${subdir})
    list(APPEND found ${below})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# Run once the whole project is read: every target that lists a header
# among its sources waits for the header's target, in whatever folder it
# is; a header that nothing lists and that has no TARGET is an error.
function(_tambril_connect_users)
  get_property(headers GLOBAL PROPERTY _TAMBRIL_HEADERS)
  _tambril_targets_below(targets ${CMAKE_SOURCE_DIR})
  set(used)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      if(IS_ABSOLUTE "${source}")
        set(candidates "${source}")
      else()
        set(candidates "${source_dir}/${source}" "${binary_dir}/${source}")
      endif()
      foreach(candidate IN LISTS candidates)
        get_filename_component(candidate "${candidate}" ABSOLUTE)
        if(NOT candidate IN_LIST headers)
          continue()
        endif()
        string(MD5 key "${candidate}")
        get_property(owner GLOBAL PROPERTY _TAMBRIL_OWNER_${key})
        if(NOT target STREQUAL owner)
          add_dependencies(${target} ${owner})
          # Known as generated in the user's folder too (policy CMP0118).
          set_source_files_properties("${candidate}" DIRECTORY "${source_dir}"
            PROPERTIES GENERATED ON)
          list(APPEND used "${candidate}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  foreach(header IN LISTS headers)
    string(MD5 key "${header}")
    get_property(named GLOBAL PROPERTY _TAMBRIL_NAMED_${key})
    if(NOT named AND NOT header IN_LIST used)
      message(FATAL_ERROR "tambril_add_header: nothing uses ${header}: list it among the sources "
                          "of a target, or give TARGET and depend on that")
    endif()
  endforeach()
endfunction()
