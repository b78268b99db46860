#!/usr/bin/env bash
# Installs the Debian packages ustel needs to build and test, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libyaml-dev libicu-dev libcurl4-openssl-dev libcli11-dev nlohmann-json3-dev
  libgmp-dev libxxhash-dev libssl-dev ca-certificates libcpp-httplib-dev
  liblz4-dev  # serve keeps the search index's entries compressed in memory
  libmd4c-dev  # the CommonMark parser that finds the links of the link check
  file  # CPack's Debian generator finds the binaries to compute Depends with it
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(libgtest-dev openssl clang libclang-rt-14-dev python3 python3-yaml)
  # The manual page is checked with groff, the zsh completion with zsh -n.
  packages+=(groff-base zsh)
  # The browser tests: Chromium, driven over its DevTools pipe from Python.
  if [ "${USTEL_BROWSER_TESTS:-1}" = "1" ]; then
    packages+=(chromium)
  fi
fi
# npm installs the site application's libraries at their pinned versions
# from web-deps/package-lock.json (the build's target web_deps): the package
# carries them for `fetch-deps --offline`, and the browser tests load them.
# Any npm will do: one that came with another Node.js is left alone, since
# Debian's package would conflict with it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
