# Installation and the Debian package.
#
#   cmake --install <build dir> --prefix <prefix>   -> bin/OBparser, share/man/man1/OBparser.1
#   cpack --config <build dir>/CPackConfig.cmake    -> obparser_<version>_<arch>.deb
#
# The version the program prints with --version is the project version, so
# the package, the manual page and the program never disagree about it.
target_compile_definitions(obcore PRIVATE OBPARSER_VERSION="${PROJECT_VERSION}")

include(GNUInstallDirs)
install(TARGETS OBparser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/OBparser.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(OBPARSER_TESTS)
  # Installs into a scratch prefix inside the build tree and checks what
  # arrived there: the program runs and reports this version, and the
  # manual page is present and names the same version.
  add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND}
      -D BUILD_DIR=${CMAKE_BINARY_DIR}
      -D PREFIX=${CMAKE_BINARY_DIR}/install-check
      -D VERSION=${PROJECT_VERSION}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_install.cmake)
endif()

set(CPACK_GENERATOR DEB)
# Debian package names are lower case.
set(CPACK_PACKAGE_NAME obparser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OBparser developers")
set(CPACK_PACKAGE_CONTACT "OBparser developers")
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OBparser developers")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ run-time libraries the binary links against, as dpkg-shlibdeps
# finds them on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
