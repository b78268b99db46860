# The Debian package: built with cpack from this build folder, its file list
# and Depends checked, and the packaged binary run from an unpacked copy.
# Skipped (77) when cpack, dpkg-deb or dpkg-shlibdeps is missing.
add_test(NAME debian_package
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
          ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR})
set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
