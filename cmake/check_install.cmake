# Run by the install_layout test (see install.cmake) with BUILD_DIR, PREFIX
# and VERSION set.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

execute_process(COMMAND ${PREFIX}/bin/OBparser --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed OBparser --version exited with ${status}")
endif()
if(NOT out MATCHES "\nOBparser ${VERSION}\n$")
  message(FATAL_ERROR "installed OBparser --version does not end with 'OBparser ${VERSION}':\n${out}")
endif()

set(page ${PREFIX}/share/man/man1/OBparser.1)
if(NOT EXISTS ${page})
  message(FATAL_ERROR "manual page missing: ${page}")
endif()
file(STRINGS ${page} th REGEX "^\\.TH ")
if(NOT th MATCHES "\"OBparser ${VERSION}\"")
  message(FATAL_ERROR "the manual page's .TH line does not name version ${VERSION}: ${th}")
endif()
