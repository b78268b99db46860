# Checks in headless Chromium, driven over its DevTools pipe by
# tests/browser/cdp.py (Python's standard library only):
# - the service worker of a built site: the site must start offline;
# - `ustel serve`: live reload after an edit (also with pwa: yes), the error
#   overlay of a failed rebuild, a clean stop on SIGINT;
# - a site started with no network from the installed files alone (register
#   --offline, build, fetch-deps --offline, serve) renders with its menu and
#   search;
# - the site's search: a word in one page's body offers that page;
# - the site's browser application (app/index.html): the menu's nested
#   sections, what it says when a file it needs cannot be loaded, a missing
#   page, links between pages.
# The site's application runs with its pinned libraries as staged by the
# target web_deps (tests/browser/site_libs.py), never with the system's.
# Skipped (exit 77) where Chromium or the staged libraries are missing, but
# failed instead when CI is set: there scripts/install-deps.sh --tests has
# installed everything they need.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(USTEL_BROWSER_PYTHON ${Python3_EXECUTABLE})
else()
  set(USTEL_BROWSER_PYTHON python3)
endif()

set(USTEL_BROWSER_TESTS service_worker_offline:offline_check serve_live_reload:serve_check
  search_offers_page:search_check application:app_check offline_start:offline_start_check)
foreach(entry ${USTEL_BROWSER_TESTS})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 script)
  add_test(NAME browser.${name}
    COMMAND ${USTEL_BROWSER_PYTHON} ${CMAKE_SOURCE_DIR}/tests/browser/${script}.py $<TARGET_FILE:ustel>)
  set_tests_properties(browser.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150
    ENVIRONMENT USTEL_WEB_DEPS_DIR=${USTEL_WEB_DEPS_DIR})
endforeach()
