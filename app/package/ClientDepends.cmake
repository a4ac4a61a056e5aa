# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). For a Debian package it
# adds the dependency on the MySQL client library, as dpkg-shlibdeps states it for the module
# that refers to the functions the program opens at run time; dpkg-shlibdeps adds the rest from
# the program itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_QUORVANTA_CLIENT_NEEDS}.shlibdeps")
  # dpkg-shlibdeps wants to run in a source tree with a control file.
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  execute_process(
    COMMAND dpkg-shlibdeps -O "-e${CPACK_QUORVANTA_CLIENT_NEEDS}"
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependency for the MySQL client library: ${errors}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
