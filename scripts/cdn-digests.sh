#!/usr/bin/env bash
# Computes the Subresource Integrity digests ("sha384-" + base64) of the
# files listed in src/remote/cdn_deps.cpp.
#
# jsDelivr serves https://cdn.jsdelivr.net/npm/PACKAGE@VERSION/PATH byte for
# byte from the package tarball published on the npm registry, so the digests
# are taken from the tarball itself (npm view ... dist.tarball, then curl),
# never from the CDN.
#
#   scripts/cdn-digests.sh           prints "URL DIGEST" for every entry
#   scripts/cdn-digests.sh --check   also compares with the digests in the
#                                    table; exit status 1 on any difference
set -euo pipefail
cd "$(dirname "$0")/.."

table=src/remote/cdn_deps.cpp
prefix=https://cdn.jsdelivr.net/npm/
check=0
[ "${1:-}" = "--check" ] && check=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "URL DIGEST" pairs as the table holds them: each URL is followed by its
# destination and then its digest.
awk '
  /CDN_DEPS = \{/ { inside = 1 }
  /^\};/ { inside = 0 }
  !inside { next }
  match($0, /"https:\/\/[^"]*"/) { url = substr($0, RSTART + 1, RLENGTH - 2) }
  match($0, /"sha384-[^"]*"/) { print url, substr($0, RSTART + 1, RLENGTH - 2) }
' "$table" >"$work/table"

[ -s "$work/table" ] || { echo "No entries found in $table" >&2; exit 1; }

status=0
while read -r url recorded; do
  case "$url" in
    "$prefix"*) ;;
    *) echo "Not a jsDelivr npm URL: $url" >&2; exit 1 ;;
  esac
  rest=${url#"$prefix"}
  # PACKAGE@VERSION/PATH, where PACKAGE may be scoped (@scope/name).
  if [[ $rest == @* ]]; then
    scope=${rest%%/*}
    rest=${rest#*/}
    spec="$scope/${rest%%/*}"
  else
    spec=${rest%%/*}
  fi
  file=${rest#*/}
  tarball_name=$(printf '%s' "$spec" | tr '/@' '__')
  tarball="$work/$tarball_name.tgz"
  if [ ! -f "$tarball" ]; then
    tarball_url=$(npm view "$spec" dist.tarball)
    curl -sSfL -o "$tarball" "$tarball_url"
  fi
  # The tarball's top folder is "package" for almost every package, not all.
  top=$(tar -tzf "$tarball" | awk -F/ 'NR == 1 { print $1 }')
  digest="sha384-$(tar -xzOf "$tarball" "$top/$file" | openssl dgst -sha384 -binary | openssl base64 -A)"
  echo "$url $digest"
  if [ "$check" = 1 ] && [ "$digest" != "$recorded" ]; then
    echo "  differs from the table: $recorded" >&2
    status=1
  fi
done <"$work/table"
exit $status
