#!/usr/bin/env python3
"""Checks the site's search in headless Chromium, with the real application
and its pinned libraries (site_libs.py), on a site built by `ustel build`:
a reader types a word that only one page's body holds, and that page, and
no other, is offered; following the offer opens it.

Usage: search_check.py USTEL_BINARY
Exit status: 0 passed, 1 failed, 77 skipped (Chromium or the staged
libraries missing; under CI that fails instead).
"""

import functools
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

import cdp
import site_libs
from cdp import CheckFailed

WORD = "xylophone"
PAGES = {
    "config.yml": "# ustel v0.4\nsitename: Search Check\n",
    "pages/index.md": "---\ntitle: Welcome\n---\nThe start page.\n",
    "pages/about.md": "---\ntitle: About\ndescription: Who writes here\n---\nAbout this site.\n",
    # The word stands in the body only: not in a title, description or keyword.
    "pages/music.md": f"---\ntitle: Music\n---\nNotes on instruments: the {WORD} rings.\n",
    "posts/hello.md": "---\ntitle: Hello\n---\nFirst post.\n",
}

# The offers shown, as [title, file] pairs. The search is set up once
# search.json has arrived, maybe after the word was typed: until offers
# appear, each look tells the page its input changed, as a further
# keystroke would.
OFFERS = """(list => list.children.length
  ? [...list.querySelectorAll('a')].map(a => [a.textContent, a.dataset.file])
  : (document.getElementById('search').dispatchEvent(new Event('input')), null)
)(document.getElementById('search-results'))"""

CONTENT = "(document.getElementById('content') || {}).textContent || ''"


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def build_site(ustel, site):
    site_libs.install_application(site)
    for rel, text in PAGES.items():
        os.makedirs(os.path.dirname(os.path.join(site, rel)), exist_ok=True)
        with open(os.path.join(site, rel), "w") as f:
            f.write(text)
    built = subprocess.run(
        [ustel, "build", "--path", site], capture_output=True, text=True, timeout=30
    )
    if built.returncode != 0 or "Wrote search.json" not in built.stdout:
        raise CheckFailed(f"the build wrote no search index:\n{built.stdout}{built.stderr}")


def check_search(page, base):
    page.navigate(base + "#/pages/index.md")
    page.wait_for(f"({CONTENT}).includes('The start page.')", "the start page", describe=CONTENT)
    page.evaluate("document.getElementById('search').focus()")
    page.send("Input.insertText", {"text": WORD})
    offers = page.wait_for(OFFERS, f'an offer for "{WORD}"')
    if offers != [["Music", "pages/music.md"]]:
        raise CheckFailed(f'"{WORD}" offered {json.dumps(offers)}, not only the page Music')
    page.evaluate("document.querySelector('#search-results a').click()")
    page.wait_for(
        f"({CONTENT}).includes('the {WORD} rings')", "the offered page to open", describe=CONTENT
    )


def main():
    ustel = sys.argv[1]
    cdp.require_chromium()
    with tempfile.TemporaryDirectory(prefix="ustel-search-check-") as work:
        site = os.path.join(work, "site")
        build_site(ustel, site)
        handler = functools.partial(_QuietHandler, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            with cdp.launch() as browser:
                check_search(browser.new_page(), f"http://127.0.0.1:{server.server_address[1]}/")
        finally:
            server.shutdown()
            server.server_close()
    print(f'PASS: searching for "{WORD}" offers the one page whose body holds it, and opens it')


if __name__ == "__main__":
    cdp.run_test(main)
