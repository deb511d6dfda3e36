# Installation and the Debian package.
#
#   cmake --install <build dir> --strip --prefix <prefix>
#     -> bin/OBparser, share/man/man1/OBparser.1.gz,
#        share/doc/obparser/copyright and changelog.gz
#   cpack --config <build dir>/CPackConfig.cmake    -> obparser_<version>_<arch>.deb
#
include(GNUInstallDirs)
install(TARGETS OBparser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian's rules, which suit any other install as well: the manual page and
# the change log compressed with gzip -9n (no name or time stamp inside, so
# that the same text always gives the same bytes), the licence and the
# change log in the package's documentation folder, named in lower case as
# the package is.
# Debian requires the maintainer's address. The default is a placeholder in
# the reserved example.org domain; whoever distributes a package sets their
# own with -DOBPARSER_MAINTAINER="Name <address>".
set(OBPARSER_MAINTAINER "OBparser developers <obparser@example.org>"
    CACHE STRING "The package's maintainer, a name and an address")
find_program(OBPARSER_GZIP gzip REQUIRED)
set(obparser_gzipped ${CMAKE_CURRENT_BINARY_DIR}/gzipped)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.in ${obparser_gzipped}/in/changelog @ONLY)
add_custom_command(OUTPUT ${obparser_gzipped}/OBparser.1.gz ${obparser_gzipped}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/doc/OBparser.1 ${obparser_gzipped}/in/changelog
          ${obparser_gzipped}
  COMMAND ${OBPARSER_GZIP} -9nf ${obparser_gzipped}/OBparser.1 ${obparser_gzipped}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/OBparser.1 ${obparser_gzipped}/in/changelog
  VERBATIM)
add_custom_target(obparser_gzipped ALL DEPENDS ${obparser_gzipped}/OBparser.1.gz ${obparser_gzipped}/changelog.gz)
install(FILES ${obparser_gzipped}/OBparser.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright ${obparser_gzipped}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/obparser)

if(OBPARSER_TESTS)
  # Installs into a scratch prefix inside the build tree and checks what
  # arrived there: the program, stripped, runs and reports this version; the
  # manual page is compressed and names the same version; the licence and
  # the change log are there.
  add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND}
      -D BUILD_DIR=${CMAKE_BINARY_DIR}
      -D PREFIX=${CMAKE_BINARY_DIR}/install-check
      -D VERSION=${PROJECT_VERSION}
      -D GZIP=${OBPARSER_GZIP}
      -D NM=${CMAKE_NM}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_install.cmake)
endif()

set(CPACK_GENERATOR DEB)
# Debian package names are lower case.
set(CPACK_PACKAGE_NAME obparser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OBparser developers")
set(CPACK_PACKAGE_CONTACT "${OBPARSER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "condenses eye-tracking event and fixation exports into summary files")
set(CPACK_PACKAGE_DESCRIPTION
    "OBparser reads the event export (EVD) and the fixation export (FXD) of one
eye-tracking recording, scores the observer's key responses per test image,
prints the experiment's statistics and writes two summary files: the scored
responses and the fixations per test image.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OBPARSER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ run-time libraries the binary links against, as dpkg-shlibdeps
# finds them on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
