#!/usr/bin/env bash
# check_deb.sh BUILD_FOLDER CPACK VERSION SOURCE_FOLDER: builds the .deb of
# the build folder with cpack (stripped, so that a sanitizer build packs
# quickly) and checks what it holds and depends on, and that the packaged
# binary sets a site up from the packaged files alone.
set -euo pipefail
build=$1
cpack=$2
version=$3
source=$4
for tool in "$cpack" dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
[[ $(basename "$deb") == ustel_${version}_*.deb ]] || fail "unexpected file name $(basename "$deb")"

# The files, exactly: the tool, its manual page and completions, the guide
# and reference, the starter template and the copies of the CDN files.
dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$work/files"
{
  cat <<'LIST'
./usr/bin/ustel
./usr/share/bash-completion/completions/ustel
./usr/share/doc/ustel/fetch-deps.md
./usr/share/doc/ustel/guide.md
./usr/share/doc/ustel/reference.md
./usr/share/doc/ustel/serve.md
./usr/share/fish/vendor_completions.d/ustel.fish
./usr/share/man/man1/ustel.1.gz
./usr/share/zsh/vendor-completions/_ustel
LIST
  (cd "$source/app" && find . -type f | sed 's|^\./|./usr/share/ustel/app/|')
  if [ -d "$build/share/ustel/vendors" ]; then
    (cd "$build/share/ustel/vendors" && find . -type f | sed 's|^\./|./usr/share/ustel/vendors/|')
  fi
} | LC_ALL=C sort >"$work/expected"
LC_ALL=C sort -o "$work/files" "$work/files"
diff -u "$work/expected" "$work/files" || fail "file list differs"

# Control fields: name, version, maintainer, description; Depends computed
# from the linked libraries (sanitizer runtimes of a test build aside).
# Every output is taken whole before it is searched: with pipefail, a
# `grep -q` that stops at its first match would let the writer die of
# SIGPIPE and fail the check at random.
[ "$(dpkg-deb -f "$deb" Package)" = ustel ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
description=$(dpkg-deb -f "$deb" Description)
grep -q "companion command line" <<<"$description" || fail "Description"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libyaml-0-2 'libicu[0-9]+' libcurl4 libgmp10 libc6; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib"
done

# The packaged binary runs, and the man page and completions are intact.
dpkg-deb -x "$deb" "$work/root"
help=$("$work/root/usr/bin/ustel" --help)
grep -q "^Usage: ustel " <<<"$help" || fail "packaged ustel --help"
man=$(gzip -dc "$work/root/usr/share/man/man1/ustel.1.gz")
man_head=$(head -n5 <<<"$man")
grep -q '^\.TH USTEL 1' <<<"$man_head" || fail "man page"
bash -n "$work/root/usr/share/bash-completion/completions/ustel" || fail "bash completion"

# The packaged binary finds the packaged template from its own place, with
# no network: the registered site is the template, byte for byte, and builds
# without a warning.
mkdir -p "$work/home" "$work/site"
HOME=$work/home "$work/root/usr/bin/ustel" register packaged "$work/site" --offline >"$work/register.log" ||
  { cat "$work/register.log"; fail "register --offline with the packaged template"; }
diff -r "$source/app" "$work/site" || fail "the registered site differs from the template"
build_out=$(HOME=$work/home "$work/root/usr/bin/ustel" build packaged --strict) ||
  { echo "$build_out"; fail "build --strict of the packaged template"; }
if [ -d "$build/share/ustel/vendors" ]; then
  "$work/root/usr/bin/ustel" fetch-deps --path "$work/site" --offline >"$work/fetch.log" ||
    { cat "$work/fetch.log"; fail "fetch-deps --offline with the packaged copies"; }
  index=$(cat "$work/site/index.html")
  grep -q 'src="assets/required/vendors/marked.umd.js"' <<<"$index" || fail "index.html not rewritten"
fi
echo "ok: $(basename "$deb")"
