#!/usr/bin/env python3
"""Checks in headless Chromium that a site built with the web app files on
keeps working once its server is gone: the service worker installs (even
though one listed file cannot be fetched), and opening the start URL offline
still shows the page, with its data from the cache.

Usage: offline_check.py USTEL_BINARY
Exit status: 0 passed, 1 failed, 77 skipped (Chromium missing; under CI a
missing Chromium fails instead).
"""

import functools
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.request

import cdp
from cdp import CheckFailed

INDEX_HTML = """<!doctype html>
<html>
<head><meta charset="utf-8"><title>ustel offline check</title></head>
<body>
<p id="status">loading</p>
<script>
const status = document.getElementById('status');
fetch('config.yml')
  .then(r => r.text())
  .then(t => {
    status.textContent = t.includes('sitename: Offline Check') ? 'config loaded' : 'config wrong';
  })
  .catch(() => { status.textContent = 'config failed'; });
navigator.serviceWorker.register('service-worker.js');
</script>
</body>
</html>
"""

SITE_FILES = {
    "config.yml": "# ustel v0.4\nsitename: Offline Check\npwa: yes\n",
    "index.html": INDEX_HTML,
    "pages/about.md": "---\ntitle: About\n---\nAbout this site.\n",
    "pages/gone.md": "---\ntitle: Gone\n---\nRemoved after the build.\n",
    "posts/hello.md": "---\ntitle: Hello\n---\nFirst post.\n",
    "assets/style.css": "body { color: black; }\n",
}

CACHED = [
    "/index.html",
    "/config.yml",
    "/nav.yml",
    "/search.json",
    "/pages/about.md",
    "/assets/style.css",
]

# The page fills #status once it has fetched config.yml.
STATUS = "(s => s !== 'loading' && s)(document.getElementById('status').textContent)"


class _NoStoreHandler(http.server.SimpleHTTPRequestHandler):
    """Static files with "no-store", which keeps Chromium's HTTP cache out of
    the way: offline, only the service worker can answer."""

    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".yml": "text/yaml; charset=utf-8",
        ".md": "text/markdown; charset=utf-8",
        ".js": "text/javascript; charset=utf-8",
    }

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def build_site(ustel, site):
    for rel, text in SITE_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(site, rel)), exist_ok=True)
        with open(os.path.join(site, rel), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(site, "assets/images"))
    with open(os.path.join(site, "assets/images/favicon.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
    built = subprocess.run(
        [ustel, "build", "--path", site], capture_output=True, text=True, timeout=30
    )
    if built.returncode != 0 or "Wrote service-worker.js" not in built.stdout:
        raise CheckFailed(f"the build wrote no service worker:\n{built.stdout}{built.stderr}")
    # A listed file the server cannot deliver must not stop the install.
    os.remove(os.path.join(site, "pages/gone.md"))
    with open(os.path.join(site, "service-worker.js")) as f:
        return re.search(r"const CACHE_NAME = '([^']+)';", f.read()).group(1)


def check_online(page, base, cache_name):
    """The page registers the worker; it activates and caches what it lists."""
    page.navigate(base)
    if page.wait_for(STATUS, "the page's status") != "config loaded":
        raise CheckFailed("the page did not load its configuration online")
    worker = page.service_worker()
    if not worker or worker["state"] != "activated":
        raise CheckFailed(f"the service worker did not install and activate: {worker}")
    caches = page.caches()
    if list(caches) != [cache_name]:
        raise CheckFailed(f"expected the one cache {cache_name}, found {list(caches)}")
    paths = caches[cache_name]
    for path in CACHED:
        if path not in paths:
            raise CheckFailed(f"{path} is not in the cache: {paths}")
    if "/pages/gone.md" in paths:
        raise CheckFailed("a file the server could not deliver was cached")


def check_offline(page, base):
    """The server is gone and the network off: only the worker can answer."""
    page.set_offline(True)
    page.navigate(base)
    title = page.evaluate("document.title")
    if title != "ustel offline check":
        raise CheckFailed(f'offline, the start URL shows "{title}" instead of the site')
    if page.wait_for(STATUS, "the page's status offline") != "config loaded":
        raise CheckFailed("offline, the page could not read its configuration from the cache")
    about = page.evaluate("fetch('pages/about.md').then(r => r.text())")
    if "About this site" not in about:
        raise CheckFailed("offline, a cached page could not be read")


def main():
    ustel = sys.argv[1]
    cdp.require_chromium()
    with tempfile.TemporaryDirectory(prefix="ustel-offline-") as work:
        site = os.path.join(work, "site")
        cache_name = build_site(ustel, site)
        handler = functools.partial(_NoStoreHandler, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        try:
            with cdp.launch() as browser:
                page = browser.new_page()
                check_online(page, base, cache_name)
                server.shutdown()
                server.server_close()
                try:
                    urllib.request.urlopen(base, timeout=5)
                    raise CheckFailed("the server still answers after being stopped")
                except OSError:
                    pass
                check_offline(page, base)
        finally:
            server.server_close()
    print("PASS: the service worker installed and the site starts offline")


if __name__ == "__main__":
    cdp.run_test(main)
