# tambril_add_header(OUTPUT <header> TABLE <table> [VERBOSE] [RAW]
#                    [TARGET <name>] [LIBRARY <name>] [DEPENDS <file or target>...])
#
# Adds the rule that turns TABLE into the header OUTPUT with tambril. A
# relative OUTPUT is taken in the current binary folder, a relative TABLE in
# the current source folder. The rule depends on the table, on the tool's
# file and on DEPENDS, so editing the table or rebuilding the tool makes the
# header again; so does the next build when the header or its folder is
# missing. A table that does not exist yet must be made by the build:
# named in DEPENDS, or known as GENERATED in some folder. No call may write
# a file that is its own table or another call's, however either is spelt.
#
# The tool's output, byte for byte, is <stem>.tambril<ext> beside OUTPUT;
# OUTPUT itself is a guarded header that includes it, so that a unity
# build or a precompiled header may include it twice. With RAW, OUTPUT is
# the tool's output itself.
#
# The header is made by one rule, owned by one target: TARGET if given (its
# TAMBRIL_HEADER property is the header's path), else a target of this
# folder's headers. LIBRARY makes an interface library that carries the
# header's folder and makes every target that links it wait for the header.
# Every target, in any folder, that lists the header among its sources,
# interface sources, file sets or precompiled headers (generator expressions
# too) is made to wait for that target; other users depend on TARGET
# (add_dependencies). A header that no target lists, made without TARGET or
# LIBRARY, stops configuration: nothing would ever make it.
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
# The functions keep the policies they are written for, whatever the
# caller's cmake_minimum_required(): a function runs with those in force
# where it is defined.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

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

# The script that runs the step where no POSIX shell runs the rules
# (Windows hosts). It lies beside CMakeFiles/tambril, which a user may
# delete.
function(_tambril_replace_script var)
  set(script ${CMAKE_BINARY_DIR}/CMakeFiles/tambril-write-if-different.cmake)
  # Written only when its text changes.
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [[
# Makes the folders FOLDERS, runs TOOL on TABLE into FRESH and, when FRESH
# differs from RAW, into RAW; writes WRAPPER, the guarded header that
# includes RAW_NAME, when it is missing; then touches STAMP.
file(MAKE_DIRECTORY ${FOLDERS})
execute_process(COMMAND "${TOOL}" "${TABLE}" "${FRESH}" ${OPTIONS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "")
endif()
set(same OFF)
if(EXISTS "${RAW}")
  file(SHA256 "${FRESH}" new)
  file(SHA256 "${RAW}" old)
  if(new STREQUAL old)
    set(same ON)
  endif()
endif()
if(NOT same)
  execute_process(COMMAND "${TOOL}" "${TABLE}" "${RAW}" RESULT_VARIABLE status
    OUTPUT_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${said}")
  endif()
endif()
if(WRAPPER AND NOT EXISTS "${WRAPPER}")
  file(WRITE "${WRAPPER}"
    "#ifndef ${GUARD}\r\n#define ${GUARD}\r\n#include \"${RAW_NAME}\"\r\n#endif\r\n")
endif()
file(TOUCH "${STAMP}")
]])
  set(${var} ${script} PARENT_SCOPE)
endfunction()

# Sets ${var} to the path that `path` names once links are followed, for
# comparing two spellings of one file. A file not there yet is taken in
# its folder's real place.
function(_tambril_real_path var path)
  if(EXISTS "${path}")
    file(REAL_PATH "${path}" real)
  else()
    get_filename_component(folder "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    set(real "${path}")
    if(IS_DIRECTORY "${folder}")
      file(REAL_PATH "${folder}" folder)
      set(real "${folder}/${name}")
    endif()
  endif()
  if(CMAKE_HOST_WIN32 OR CMAKE_HOST_APPLE)
    # Their file systems ignore case by default.
    string(TOLOWER "${real}" real)
  endif()
  set(${var} "${real}" PARENT_SCOPE)
endfunction()

function(tambril_add_header)
  set(usage "OUTPUT <header> TABLE <table> [VERBOSE] [RAW] [TARGET <name>] [LIBRARY <name>]"
            " [DEPENDS <file or target>...]")
  string(CONCAT usage ${usage})
  cmake_parse_arguments(PARSE_ARGV 0 ARG "VERBOSE;RAW" "OUTPUT;TABLE;TARGET;LIBRARY" "DEPENDS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tambril_add_header: unknown argument(s): ${ARG_UNPARSED_ARGUMENTS}"
                        " (expected ${usage})")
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
  foreach(name IN LISTS ARG_TARGET ARG_LIBRARY)
    if(TARGET ${name})
      message(FATAL_ERROR "tambril_add_header: a target named ${name} exists already")
    endif()
  endforeach()
  if(ARG_TARGET AND ARG_TARGET STREQUAL ARG_LIBRARY)
    message(FATAL_ERROR "tambril_add_header: TARGET and LIBRARY need two names")
  endif()

  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(table "${ARG_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output_folder "${output}" DIRECTORY)
  get_filename_component(output_name "${output}" NAME)
  # The header the tool writes, with its bytes exactly as the tool makes
  # them; OUTPUT, unless RAW, is a guarded header that includes it, so that
  # unity builds and precompiled headers may include it twice.
  if(ARG_RAW)
    set(raw "${output}")
    set(raw_name "${output_name}")
  else()
    get_filename_component(stem "${output}" NAME_WLE)
    get_filename_component(extension "${output}" LAST_EXT)
    set(raw_name "${stem}.tambril${extension}")
    set(raw "${output_folder}/${raw_name}")
  endif()
  file(MAKE_DIRECTORY "${output_folder}")
  # Neither this call's table nor any other call's may be written by a
  # call, this one or another, in whatever order the calls come.
  _tambril_real_path(real_table "${table}")
  get_property(real_tables GLOBAL PROPERTY _TAMBRIL_REAL_TABLES)
  get_property(tables_spelt GLOBAL PROPERTY _TAMBRIL_TABLES_SPELT)
  list(APPEND real_tables "${real_table}")
  list(APPEND tables_spelt "${table}")
  set(real_outputs)
  foreach(made IN LISTS output raw)
    _tambril_real_path(real_made "${made}")
    list(APPEND real_outputs "${real_made}")
    list(FIND real_tables "${real_made}" at)
    if(at GREATER -1)
      list(GET tables_spelt ${at} written)
      message(FATAL_ERROR "tambril_add_header: ${made}, which this call writes, is the table "
                          "${written}: give OUTPUT another name")
    endif()
  endforeach()
  get_property(real_made_all GLOBAL PROPERTY _TAMBRIL_REAL_MADE)
  get_property(made_spelt GLOBAL PROPERTY _TAMBRIL_MADE_SPELT)
  list(FIND real_made_all "${real_table}" at)
  if(at GREATER -1)
    list(GET made_spelt ${at} writer)
    message(FATAL_ERROR "tambril_add_header: the table ${table} is ${writer}, which another call "
                        "writes: give that call's OUTPUT another name")
  endif()
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_REAL_TABLES "${real_table}")
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_TABLES_SPELT "${table}")
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_REAL_MADE ${real_outputs})
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_MADE_SPELT ${output} ${raw})
  if(NOT EXISTS "${table}" AND NOT ARG_DEPENDS)
    # A table the build makes may be declared later, or in another folder:
    # judged once the whole project is read.
    set_property(GLOBAL APPEND PROPERTY _TAMBRIL_LATER_TABLES "${table}")
    string(MD5 table_key "${table}")
    set_property(GLOBAL APPEND PROPERTY _TAMBRIL_TABLE_CALLERS_${table_key}
      "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_property(all_made GLOBAL PROPERTY _TAMBRIL_MADE)
  foreach(made IN LISTS output raw)
    if(made IN_LIST all_made)
      message(FATAL_ERROR "tambril_add_header: ${made} is made by another call already")
    endif()
  endforeach()
  string(MD5 key "${output}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/tambril/${output_name}-${key}")
  get_filename_component(work_folder "${work}" DIRECTORY)
  file(MAKE_DIRECTORY "${work_folder}")
  set(fresh "${work}.new")
  set(stamp "${work}.stamp")

  set(wrapper)
  set(guard)
  if(NOT ARG_RAW)
    set(wrapper "${output}")
    string(MAKE_C_IDENTIFIER "${output_name}" guard)
    string(SUBSTRING "${key}" 0 8 short_key)
    string(TOUPPER "TAMBRIL_${guard}_${short_key}" guard)
    # Written once the whole project is read and no later call names it as
    # its table, so that it is there for CMake to find as a source; made
    # again by the step should it go missing.
    set(text "#ifndef ${guard}\r\n#define ${guard}\r\n#include \"${raw_name}\"\r\n#endif\r\n")
    set_property(GLOBAL APPEND PROPERTY _TAMBRIL_WRAPPERS "${wrapper}")
    set_property(GLOBAL PROPERTY _TAMBRIL_WRAPPER_TEXT_${key} "${text}")
  endif()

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
      COMMAND ${CMAKE_COMMAND} "-DTOOL=${tool}" "-DTABLE=${table}" "-DFRESH=${fresh}"
              "-DRAW=${raw}" "-DWRAPPER=${wrapper}" "-DGUARD=${guard}" "-DRAW_NAME=${raw_name}"
              "-DOPTIONS=${options}" "-DSTAMP=${stamp}"
              "-DFOLDERS=${output_folder}$<SEMICOLON>${work_folder}" -P ${script})
  else()
    # One shell and cmp besides the tool: the run costs little more than the
    # tool itself. The folders are made again should they have been
    # deleted. A failed run ends it before the header is touched. The second
    # run, which writes the header (for less than mv would cost), is quiet,
    # and repeated aloud only should it fail.
    set(steps COMMAND test -d "${output_folder}" && test -d "${work_folder}"
      || mkdir -p "${output_folder}" "${work_folder}" || exit 1 &&)
    if(CMAKE_GENERATOR MATCHES "Make")
      # make would start a cmake process to print the comment: the shell
      # prints it, and make's own is turned off with an empty one.
      list(APPEND steps echo "${comment}" &&)
      set(comment "")
    endif()
    list(APPEND steps ${tool} "${table}" "${fresh}" ${options} || exit 1
      && cmp -s "${fresh}" "${raw}" || ${tool} "${table}" "${raw}" > /dev/null
      || ${tool} "${table}" "${raw}" || exit 1)
    if(wrapper)
      list(APPEND steps && test -f "${wrapper}"
        || printf "%s\\r\\n" "#ifndef ${guard}" "#define ${guard}" "#include \"${raw_name}\"" "#endif"
           > "${wrapper}" || exit 1)
    endif()
    list(APPEND steps && : > "${stamp}")
  endif()
  set(made "${output}")
  if(wrapper)
    list(APPEND made "${raw}")
  endif()
  set(byproducts ${made})
  set(header_depends)
  if(CMAKE_GENERATOR MATCHES "Make")
    # make judges the stamp alone and never remakes a by-product, so a
    # header deleted by hand would stay missing. There each header is the
    # output of a rule without a command, which the stamp depends on: a
    # missing header counts as remade and the step runs again; a present
    # one is never newer than the stamp.
    foreach(file IN LISTS made)
      add_custom_command(OUTPUT "${file}" COMMENT "" VERBATIM)
    endforeach()
    set(byproducts)
    set(header_depends ${made})
  endif()
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${byproducts} "${fresh}"
    ${steps}
    DEPENDS "${table}" ${tool_depends} ${header_depends} ${ARG_DEPENDS}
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
  # A target to link: the header's folder to include, and every target
  # that links it waits for the header (an interface library's
  # dependencies pass to the targets that link it).
  if(ARG_LIBRARY)
    add_library(${ARG_LIBRARY} INTERFACE)
    target_include_directories(${ARG_LIBRARY} INTERFACE "$<BUILD_INTERFACE:${output_folder}>")
    add_dependencies(${ARG_LIBRARY} ${owner})
    set_target_properties(${ARG_LIBRARY} PROPERTIES TAMBRIL_HEADER "${output}")
  endif()
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_MADE ${made})
  set_property(GLOBAL APPEND PROPERTY _TAMBRIL_HEADERS "${output}")
  foreach(file IN LISTS made)
    string(MD5 file_key "${file}")
    set_property(GLOBAL PROPERTY _TAMBRIL_OWNER_${file_key} ${owner})
    set_property(GLOBAL PROPERTY _TAMBRIL_HEADER_OF_${file_key} "${output}")
  endforeach()
  set_property(GLOBAL PROPERTY _TAMBRIL_NAMED_${key} "${ARG_TARGET}${ARG_LIBRARY}")
  get_property(deferred GLOBAL PROPERTY _TAMBRIL_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY _TAMBRIL_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tambril_connect_users)
  endif()
endfunction()

# Sets ${var} to the build targets of `dir` and of every folder below it,
# and ${dirs_var} to those folders.
function(_tambril_targets_below var dirs_var dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(dirs ${dir})
  foreach(subdir IN LISTS subdirs)
    _tambril_targets_below(below below_dirs ${subdir})
    list(APPEND found ${below})
    list(APPEND dirs ${below_dirs})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
  set(${dirs_var} ${dirs} PARENT_SCOPE)
endfunction()

# Sets ${var} to every file that `target` names as its own or its users'
# sources: its sources, interface sources, file sets and precompiled
# headers.
function(_tambril_files_of var target)
  set(files)
  foreach(property SOURCES INTERFACE_SOURCES PRECOMPILE_HEADERS INTERFACE_PRECOMPILE_HEADERS)
    get_target_property(listed ${target} ${property})
    if(listed)
      list(APPEND files ${listed})
    endif()
  endforeach()
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.23)
    foreach(kind HEADER CXX_MODULE CXX_MODULE_HEADER_UNIT)
      foreach(sets ${kind}_SETS INTERFACE_${kind}_SETS)
        get_target_property(names ${target} ${sets})
        if(NOT names)
          continue()
        endif()
        foreach(name IN LISTS names)
          get_target_property(listed ${target} ${kind}_SET_${name})
          if(listed)
            list(APPEND files ${listed})
          endif()
        endforeach()
      endforeach()
    endforeach()
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Run once the whole project is read: every target that lists a header
# among its sources, its interface sources, a file set or its precompiled
# headers (in a generator expression too) waits for the header's target, in
# whatever folder it is; a header that nothing lists and that has no
# TARGET or LIBRARY is an error, as is a table that neither exists nor is
# made by the build.
function(_tambril_connect_users)
  _tambril_targets_below(targets dirs ${CMAKE_SOURCE_DIR})
  # A table that the build makes is known as generated in some folder.
  # make sees only the rules of a target's own folder: a table made in
  # another folder needs the target that makes it, in DEPENDS.
  get_property(tables GLOBAL PROPERTY _TAMBRIL_LATER_TABLES)
  foreach(table IN LISTS tables)
    if(EXISTS "${table}")
      continue()
    endif()
    string(MD5 table_key "${table}")
    get_property(callers GLOBAL PROPERTY _TAMBRIL_TABLE_CALLERS_${table_key})
    set(made_in)
    foreach(dir IN LISTS dirs)
      get_source_file_property(is_generated "${table}" DIRECTORY ${dir} GENERATED)
      if(is_generated)
        list(APPEND made_in "${dir}")
      endif()
    endforeach()
    if(NOT made_in)
      message(FATAL_ERROR "tambril_add_header: the table ${table} does not exist, and nothing in "
                          "the build makes it (for a table that the build makes, name what makes it "
                          "in DEPENDS)")
    endif()
    if(CMAKE_GENERATOR MATCHES "Make")
      foreach(caller IN LISTS callers)
        if(NOT caller IN_LIST made_in)
          list(GET made_in 0 maker)
          message(FATAL_ERROR "tambril_add_header: the table ${table} is made in ${maker}; from "
                              "${caller} name the target that makes it in DEPENDS")
        endif()
      endforeach()
    endif()
  endforeach()

  get_property(headers GLOBAL PROPERTY _TAMBRIL_MADE)
  set(used)
  foreach(target IN LISTS targets)
    _tambril_files_of(sources ${target})
    if(NOT sources)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(found)
    # A generator expression that lists several files is split by the
    # property's list into pieces: a piece inside one is matched as one.
    set(depth 0)
    foreach(source IN LISTS sources)
      set(in_expression OFF)
      if(depth GREATER 0 OR source MATCHES "\\$<")
        set(in_expression ON)
      endif()
      string(REGEX MATCHALL "\\$<" opened "${source}")
      string(REGEX MATCHALL ">" closed "${source}")
      list(LENGTH opened opened)
      list(LENGTH closed closed)
      math(EXPR depth "${depth} + ${opened} - ${closed}")
      if(in_expression)
        # Each header as the expression may spell it: whole, or relative to
        # the target's folders, between the expression's delimiters.
        foreach(header IN LISTS headers)
          set(forms "${header}")
          foreach(base "${binary_dir}" "${source_dir}")
            file(RELATIVE_PATH relative "${base}" "${header}")
            if(NOT relative MATCHES "^\\.\\./")
              list(APPEND forms "${relative}")
            endif()
          endforeach()
          foreach(form IN LISTS forms)
            string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${form}")
            if(source MATCHES "(^|[:>,])${pattern}($|[>,])")
              list(APPEND found "${header}")
            endif()
          endforeach()
        endforeach()
        continue()
      endif()
      if(IS_ABSOLUTE "${source}")
        set(candidates "${source}")
      else()
        set(candidates "${source_dir}/${source}" "${binary_dir}/${source}")
      endif()
      foreach(candidate IN LISTS candidates)
        get_filename_component(candidate "${candidate}" ABSOLUTE)
        if(candidate IN_LIST headers)
          list(APPEND found "${candidate}")
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES found)
    foreach(header IN LISTS found)
      string(MD5 key "${header}")
      get_property(owner GLOBAL PROPERTY _TAMBRIL_OWNER_${key})
      get_property(main GLOBAL PROPERTY _TAMBRIL_HEADER_OF_${key})
      if(NOT target STREQUAL owner)
        add_dependencies(${target} ${owner})
        # Known as generated in the user's folder too (policy CMP0118).
        set_source_files_properties("${header}" DIRECTORY "${source_dir}"
          PROPERTIES GENERATED ON)
        list(APPEND used "${main}")
      endif()
    endforeach()
  endforeach()
  get_property(outputs GLOBAL PROPERTY _TAMBRIL_HEADERS)
  foreach(header IN LISTS outputs)
    string(MD5 key "${header}")
    get_property(named GLOBAL PROPERTY _TAMBRIL_NAMED_${key})
    if(NOT named AND NOT header IN_LIST used)
      message(FATAL_ERROR "tambril_add_header: nothing uses ${header}: list it among the sources "
                          "of a target, give LIBRARY and link that, or give TARGET and depend on that")
    endif()
  endforeach()

  get_property(wrappers GLOBAL PROPERTY _TAMBRIL_WRAPPERS)
  foreach(wrapper IN LISTS wrappers)
    string(MD5 key "${wrapper}")
    get_property(text GLOBAL PROPERTY _TAMBRIL_WRAPPER_TEXT_${key})
    set(current "")
    if(EXISTS "${wrapper}")
      file(READ "${wrapper}" current HEX)
    endif()
    string(HEX "${text}" wanted)
    if(NOT current STREQUAL wanted)
      file(WRITE "${wrapper}" "${text}")
    endif()
  endforeach()

endfunction()

cmake_policy(POP)
