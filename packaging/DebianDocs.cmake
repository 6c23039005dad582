# Run by CPack in the package's staging directory before the .deb is made: the two files every Debian
# package carries in /usr/share/doc/PACKAGE, the copyright (in the machine-readable format) and the
# changelog, compressed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(READ "${CPACK_DEZ_LICENSE}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
string(CONCAT copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: dez\n\n"
     "Files: *\nCopyright: 2026 The dez authors\nLicense: Expat\n ${license}\n")
string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(CONCAT changelog "dez (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
                     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
                     " -- ${CPACK_PACKAGE_CONTACT}  ${now}\n")
# Each component is staged in a directory of its own; each package has its own doc directory.
foreach(pair IN LISTS CPACK_DEZ_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}/${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_DEZ_DOCDIR}/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/copyright" "${copyright}")
  file(WRITE "${doc}/changelog" "${changelog}")
  execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
