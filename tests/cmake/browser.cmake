# Checks in headless Chromium, driven over its DevTools pipe by
# tests/browser/cdp.py (Python's standard library only):
# - the service worker of a built site: the site must start offline;
# - `ustel serve`: live reload after an edit (also with pwa: yes), the error
#   overlay of a failed rebuild, a clean stop on SIGINT;
# - a site started with no network from the installed files alone (register
#   --offline, build, fetch-deps --offline, serve) renders with its menu and
#   search.
# Skipped (exit 77) where Chromium or a library package is missing, but
# failed instead when CI is set: there scripts/install-deps.sh --tests has
# installed them all.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(USTEL_BROWSER_PYTHON ${Python3_EXECUTABLE})
else()
  set(USTEL_BROWSER_PYTHON python3)
endif()

add_test(NAME browser.service_worker_offline
  COMMAND ${USTEL_BROWSER_PYTHON} ${CMAKE_SOURCE_DIR}/tests/browser/offline_check.py $<TARGET_FILE:ustel>)
add_test(NAME browser.serve_live_reload
  COMMAND ${USTEL_BROWSER_PYTHON} ${CMAKE_SOURCE_DIR}/tests/browser/serve_check.py $<TARGET_FILE:ustel>)
add_test(NAME browser.offline_start
  COMMAND ${USTEL_BROWSER_PYTHON} ${CMAKE_SOURCE_DIR}/tests/browser/offline_start_check.py $<TARGET_FILE:ustel>)
set_tests_properties(browser.service_worker_offline browser.serve_live_reload browser.offline_start
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)
