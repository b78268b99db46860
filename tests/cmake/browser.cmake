# The service worker checked in a real browser: the built site must start
# offline. Skipped (exit 77) where Chromium or Node.js is missing.
add_test(NAME browser.service_worker_offline
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/browser/offline_check.sh $<TARGET_FILE:ustel>)
set_tests_properties(browser.service_worker_offline PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)
