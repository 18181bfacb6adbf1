# What `cmake --install` and the packages hold: the tool, its manual page,
# its documents and the CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAMBRIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tambril)
# CMAKE_INSTALL_DOCDIR as given; by default the package's own name, as
# Debian names the folder, rather than the project's.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tambril)
endif()
set(TAMBRIL_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(TAMBRIL_PACKAGE_CONTACT "The tambril developers <tambril@localhost>" CACHE STRING
  "Maintainer of the packages, as \"Name <address>\"; the manual page names it for bug reports")

install(TARGETS tambril EXPORT TambrilTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32 AND CMAKE_OBJCOPY)
  # A stripped install (the packages) also drops the compilers' notes,
  # which Debian's own strip removes.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tambril>\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy --remove-section=.comment failed\")
    endif()
  endif()")
endif()

# The manual page with this version in its header.
configure_file(${PROJECT_SOURCE_DIR}/docs/tambril.1.in ${PROJECT_BINARY_DIR}/tambril.1 @ONLY)
if(WIN32)
  # Text files as Notepad reads them, by any Windows: CR LF and .txt. The
  # README is a short one; README.md is the whole manual.
  configure_file(cmake/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(CHANGELOG.md ${PROJECT_BINARY_DIR}/CHANGELOG.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
    ${PROJECT_BINARY_DIR}/CHANGELOG.txt DESTINATION .)
else()
  # Compressed as Debian wants them, without a time stamp in the gzip header.
  find_program(TAMBRIL_GZIP gzip REQUIRED)
  set(compressed)
  foreach(pair "tambril.1=${PROJECT_BINARY_DIR}/tambril.1"
               "changelog=${PROJECT_SOURCE_DIR}/CHANGELOG.md")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 from)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND ${TAMBRIL_GZIP} -9nc ${from} > ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${from} VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(tambril_documents ALL DEPENDS ${compressed})
  install(FILES ${PROJECT_BINARY_DIR}/tambril.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz README.md DESTINATION ${TAMBRIL_DOC_DIR})
  # The licence under the name Debian gives it.
  install(FILES LICENSE DESTINATION ${TAMBRIL_DOC_DIR} RENAME copyright)
endif()

install(EXPORT TambrilTargets NAMESPACE Tambril:: DESTINATION ${TAMBRIL_CMAKE_DIR})
# The tool's place, where the package looks at the processor it is for.
set(TAMBRIL_TOOL_PATH ${CMAKE_INSTALL_BINDIR}/tambril${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(cmake/TambrilConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TambrilConfig.cmake INSTALL_DESTINATION ${TAMBRIL_CMAKE_DIR}
  PATH_VARS TAMBRIL_TOOL_PATH)
# The package holds a program and CMake code only: any build can use it, a
# cross build for another processor too.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TambrilConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
# find_package(tambril), as the project, the program and the Debian package
# are named, finds the same package.
file(WRITE ${PROJECT_BINARY_DIR}/tambril-config.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/TambrilConfig.cmake\")\n")
file(WRITE ${PROJECT_BINARY_DIR}/tambril-config-version.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/TambrilConfigVersion.cmake\")\n")
install(FILES
  ${PROJECT_BINARY_DIR}/TambrilConfig.cmake
  ${PROJECT_BINARY_DIR}/TambrilConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/tambril-config.cmake
  ${PROJECT_BINARY_DIR}/tambril-config-version.cmake
  cmake/TambrilFunctions.cmake
  DESTINATION ${TAMBRIL_CMAKE_DIR})
