# Run by the install_layout test (see install.cmake) with BUILD_DIR, PREFIX,
# VERSION, GZIP and NM set. Installs as the README does, stripped.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --strip --prefix ${PREFIX}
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
# A stripped program has no symbol table left for nm to list.
execute_process(COMMAND ${NM} ${PREFIX}/bin/OBparser RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_QUIET)
if(status EQUAL 0 AND NOT symbols STREQUAL "")
  message(FATAL_ERROR "the installed program is not stripped")
endif()

set(page ${PREFIX}/share/man/man1/OBparser.1.gz)
if(NOT EXISTS ${page})
  message(FATAL_ERROR "manual page missing: ${page}")
endif()
execute_process(COMMAND ${GZIP} -dc ${page} RESULT_VARIABLE status OUTPUT_VARIABLE text)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the manual page is not gzip-compressed: ${page}")
endif()
string(REGEX MATCH "\\.TH [^\n]*" th "${text}")
if(NOT th MATCHES "\"OBparser ${VERSION}\"")
  message(FATAL_ERROR "the manual page's .TH line does not name version ${VERSION}: ${th}")
endif()

foreach(doc copyright changelog.gz)
  if(NOT EXISTS ${PREFIX}/share/doc/obparser/${doc})
    message(FATAL_ERROR "share/doc/obparser/${doc} missing")
  endif()
endforeach()
