#!/usr/bin/env python3
"""Starts a site as a new user without any network would, with nothing but
the tool and the files installed with it (a build folder stages them beside
its binary): `register --offline`, a page written, `build`, `fetch-deps
--offline`, `serve`. Then headless Chromium, which can reach nothing but
127.0.0.1, must show the site with its menu and the page, and find the page
with the search.

Usage: offline_start_check.py USTEL_BINARY
Exit status: 0 passed, 1 failed, 77 skipped (Chromium missing; under CI that
fails instead).
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import cdp
from cdp import CheckFailed
from serve_check import Server

PAGE = "---\ntitle: A walk by the lake\nsort: 20\n---\n# By the lake\n\nThree herons and a canoe.\n"

PAGE_STATE = """({
  nav: [...document.querySelectorAll('#nav a')].map(a => a.textContent),
  text: (document.getElementById('content') || {}).textContent,
  results: [...document.querySelectorAll('#search-results li a')].map(a => a.textContent),
})"""

# The page is rendered: its Markdown became HTML, and the menu lists both pages.
RENDERED = (
    f"(s => s.nav.includes('Welcome') && s.nav.includes('A walk by the lake')"
    f" && (s.text || '').includes('Three herons'))({PAGE_STATE})"
)

SEARCH = """(() => {
  const input = document.getElementById('search');
  input.value = 'herons';
  input.dispatchEvent(new Event('input'));
  return true;
})()"""

FOUND = f"(s => s.results.includes('A walk by the lake'))({PAGE_STATE})"

REMOTE_RE = re.compile(r'(?:src|href)="((?:https?:)?//[^"]*)"')


def ustel(binary, home, *args):
    """Runs one command; its output, or a failure that shows it."""
    run = subprocess.run(
        [binary, *args],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        env=dict(os.environ, HOME=home),
        timeout=60,
    )
    if run.returncode != 0:
        raise CheckFailed(
            f"ustel {' '.join(args)} ended with status {run.returncode}:\n{run.stdout}{run.stderr}"
        )
    return run.stdout


def main():
    binary = sys.argv[1]
    cdp.require_chromium()
    with tempfile.TemporaryDirectory(prefix="ustel-offline-start-") as work:
        site = os.path.join(work, "trail")
        os.makedirs(site)
        ustel(binary, work, "register", "trail", site, "--offline")
        with open(os.path.join(site, "pages/walk.md"), "w") as f:
            f.write(PAGE)
        built = ustel(binary, work, "build", "trail", "--strict")
        if "Warning" in built:
            raise CheckFailed(f"the build of the offline template warned:\n{built}")
        fetched = ustel(binary, work, "fetch-deps", "trail", "--offline")
        with open(os.path.join(site, "index.html")) as f:
            remote = [url for url in REMOTE_RE.findall(f.read()) if "fonts.bunny.net" not in url]
        if remote:
            raise CheckFailed(f"index.html still loads {remote} from the network:\n{fetched}")
        print("  register, build and fetch-deps ran without the network")

        server = Server(binary, site, work)
        try:
            base = server.wait_address()
            with cdp.launch() as browser:
                page = browser.new_page()
                page.navigate(base + "#/pages/walk.md")
                page.wait_for(RENDERED, "the page and its menu", describe=PAGE_STATE)
                print("  the site renders with its menu")
                page.evaluate(SEARCH)
                page.wait_for(FOUND, "the search to find the page", describe=PAGE_STATE)
                print("  the search finds the page")
                page.close()
            server.interrupt()
        except (CheckFailed, cdp.CdpError) as failure:
            raise CheckFailed(f"{failure}{server.output()}") from None
        finally:
            server.kill()
    print("PASS: a site started without the network renders with its menu and search")


if __name__ == "__main__":
    cdp.run_test(main)
