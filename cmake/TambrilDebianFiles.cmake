# Run by cpack while it stages the Debian package: the package's own
# changelog, compressed without a time stamp.
if(TAMBRIL_DEBIAN_CHANGELOG)
  set(doc "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/tambril")
  file(MAKE_DIRECTORY "${doc}")
  execute_process(COMMAND gzip -9nc "${TAMBRIL_DEBIAN_CHANGELOG}"
    OUTPUT_FILE "${doc}/changelog.Debian.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not compress ${TAMBRIL_DEBIAN_CHANGELOG}")
  endif()
endif()

# This package is not uploaded to Debian, so its first release closes no
# Debian bug.
if(TAMBRIL_DEBIAN_CHANGELOG)
  file(WRITE "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/tambril"
    "# Not a Debian upload: there is no bug for it to close.\n"
    "tambril: initial-upload-closes-no-bugs\n")
endif()
