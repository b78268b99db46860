# The browser libraries a site's application loads, at exactly the versions
# the offline fetch pins: installed from the npm registry by the committed
# lockfile web-deps/package-lock.json (integrity hashes included), each file
# of the offline fetch's list then checked against the SHA-384 digest recorded
# in src/remote/cdn_deps.cpp and staged in USTEL_WEB_DEPS_DIR under the name
# fetch-deps gives its local copy. The browser tests serve these bytes, and
# they are what a package ships for offline use.
#
# The target `web_deps` makes the folder. npm keeps its downloads in its usual
# cache (~/.npm), so a new build folder installs without the network once the
# cache holds the packages; scripts/install-deps.sh --tests installs npm.

set(USTEL_WEB_DEPS_DIR ${CMAKE_BINARY_DIR}/web-deps/vendors)
set(_web_deps_npm_dir ${CMAKE_BINARY_DIR}/web-deps/npm)
set(_web_deps_installed ${_web_deps_npm_dir}/installed.stamp)
set(_web_deps_staged ${CMAKE_BINARY_DIR}/web-deps/staged.stamp)

add_executable(stage_web_deps tools/stage_web_deps.cpp)
target_link_libraries(stage_web_deps PRIVATE ustel_lib)

find_program(USTEL_NPM npm)
if(USTEL_NPM)
  set(_web_deps_install_commands
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web-deps/package.json
      ${CMAKE_SOURCE_DIR}/web-deps/package-lock.json ${_web_deps_npm_dir}
    # --prefer-offline: what the cache holds is taken without asking the
    # registry again; the lockfile's integrity hashes still check every byte.
    COMMAND ${USTEL_NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline
      --loglevel=error)
else()
  set(_web_deps_install_commands
    COMMAND ${CMAKE_COMMAND} -E echo
      "npm is missing: scripts/install-deps.sh --tests installs it (Debian's npm package)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()

file(MAKE_DIRECTORY ${_web_deps_npm_dir})
add_custom_command(
  OUTPUT ${_web_deps_installed}
  ${_web_deps_install_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${_web_deps_installed}
  WORKING_DIRECTORY ${_web_deps_npm_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/web-deps/package.json ${CMAKE_SOURCE_DIR}/web-deps/package-lock.json
  COMMENT "Installing the pinned browser libraries from web-deps/package-lock.json"
  VERBATIM)

add_custom_command(
  OUTPUT ${_web_deps_staged}
  COMMAND stage_web_deps ${_web_deps_npm_dir}/node_modules ${USTEL_WEB_DEPS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_web_deps_staged}
  DEPENDS stage_web_deps ${_web_deps_installed}
  COMMENT "Checking the browser libraries' digests and staging them in ${USTEL_WEB_DEPS_DIR}"
  VERBATIM)

# Built by default where the tests need it (and where asked for).
option(USTEL_WEB_DEPS "Stage the pinned browser libraries (needs npm)" ${USTEL_TESTS})
if(USTEL_WEB_DEPS)
  add_custom_target(web_deps ALL DEPENDS ${_web_deps_staged})
else()
  add_custom_target(web_deps DEPENDS ${_web_deps_staged})
endif()
