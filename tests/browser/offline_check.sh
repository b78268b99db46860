#!/usr/bin/env bash
# Builds a small site with the web app files on, serves it on loopback, and
# checks in headless Chromium that it still starts once the server is gone.
# Usage: offline_check.sh USTEL_BINARY
# Exit status 77 (skipped) where Chromium or Node.js is missing.
set -euo pipefail

ustel=$1
here=$(cd "$(dirname "$0")" && pwd)
chromium=${USTEL_CHROMIUM:-/usr/bin/chromium}

if [ ! -x "$chromium" ]; then
  echo "SKIP: no Chromium at $chromium (scripts/install-deps.sh --tests installs it)"
  exit 77
fi
if ! command -v node >/dev/null; then
  echo "SKIP: Node.js is not installed"
  exit 77
fi
# The DevTools client uses Node's WebSocket (Node 20.10 and later behind a flag).
if ! node --experimental-websocket -e 'if (typeof WebSocket !== "function") process.exit(1)' 2>/dev/null; then
  echo "SKIP: this Node.js has no WebSocket client (needs 20.10 or later)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
site=$work/site
mkdir -p "$site/pages" "$site/posts" "$site/assets/images"

cat >"$site/config.yml" <<'YML'
# ustel v0.4
sitename: Offline Check
pwa: yes
YML
cat >"$site/index.html" <<'HTML'
<!doctype html>
<html>
<head><meta charset="utf-8"><title>ustel offline check</title></head>
<body>
<p id="status">loading</p>
<script>
const status = document.getElementById('status');
fetch('config.yml')
  .then(r => r.text())
  .then(t => { status.textContent = t.includes('sitename: Offline Check') ? 'config loaded' : 'config wrong'; })
  .catch(() => { status.textContent = 'config failed'; });
navigator.serviceWorker.register('service-worker.js');
</script>
</body>
</html>
HTML
printf -- '---\ntitle: About\n---\nAbout this site.\n' >"$site/pages/about.md"
printf -- '---\ntitle: Gone\n---\nRemoved after the build.\n' >"$site/pages/gone.md"
printf -- '---\ntitle: Hello\n---\nFirst post.\n' >"$site/posts/hello.md"
printf 'body { color: black; }\n' >"$site/assets/style.css"
printf '\x89PNG\r\n\x1a\n' >"$site/assets/images/favicon.png"

"$ustel" build --path "$site" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
grep -q "Wrote service-worker.js" "$work/build.log" || { echo "FAIL: the build wrote no service worker"; cat "$work/build.log"; exit 1; }
# A listed file the server cannot deliver must not stop the install.
rm "$site/pages/gone.md"

timeout 58 node --experimental-websocket --no-warnings "$here/offline_check.mjs" "$site" "$chromium" "$work/profile"
