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
  "Maintainer of the Debian package, as \"Name <address>\" (whoever publishes it sets it)")
# The documents' folder as the manual page names it: absolute, under the
# prefix of this configuration (the install replaces it by its own).
if(IS_ABSOLUTE "${TAMBRIL_DOC_DIR}")
  set(TAMBRIL_FULL_DOC_DIR "${TAMBRIL_DOC_DIR}")
else()
  set(TAMBRIL_FULL_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${TAMBRIL_DOC_DIR}")
endif()
# The README's pages, installed beside it so that its links hold; the
# layout and the guide for work on the tool too, which the pages link to.
set(TAMBRIL_USER_PAGES docs/guarantees.md docs/cmake.md docs/windows.md docs/speed.md
  docs/DESIGN.md)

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
  # README is a short one; README.md and docs/ are the whole manual.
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
  foreach(pair "changelog=${PROJECT_SOURCE_DIR}/CHANGELOG.md")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 from)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND ${TAMBRIL_GZIP} -9nc ${from} > ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${from} VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(tambril_documents ALL DEPENDS ${compressed})
  # The manual page names the documents where this install puts them, so it
  # is made when the prefix is known: `cmake --install --prefix` and cpack's
  # /usr give another than the configured one.
  install(CODE "
    set(doc \"${TAMBRIL_DOC_DIR}\")
    # cpack stages the tarball, which unpacks anywhere, under a prefix of its
    # own: its page names the folders as they lie in the unpacked one.
    if(NOT IS_ABSOLUTE \"\${doc}\" AND NOT CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\")
      set(doc \"\${CMAKE_INSTALL_PREFIX}/\${doc}\")
    endif()
    string(REGEX REPLACE \"^//+\" \"/\" doc \"\${doc}\")
    file(READ \"${PROJECT_BINARY_DIR}/tambril.1\" page)
    string(REPLACE \"${TAMBRIL_FULL_DOC_DIR}/\" \"\${doc}/\" page \"\${page}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/tambril.installed.1\" \"\${page}\")
    set(man \"${CMAKE_INSTALL_MANDIR}/man1\")
    if(NOT IS_ABSOLUTE \"\${man}\")
      set(man \"\${CMAKE_INSTALL_PREFIX}/\${man}\")
    endif()
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${man}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${man}/tambril.1.gz\")
    execute_process(COMMAND \"${TAMBRIL_GZIP}\" -9nc \"${PROJECT_BINARY_DIR}/tambril.installed.1\"
      OUTPUT_FILE \"\$ENV{DESTDIR}\${man}/tambril.1.gz\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"could not compress the manual page\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${man}/tambril.1.gz\")")
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz README.md CONTRIBUTING.md
    DESTINATION ${TAMBRIL_DOC_DIR})
  install(FILES ${TAMBRIL_USER_PAGES} DESTINATION ${TAMBRIL_DOC_DIR}/docs)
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
