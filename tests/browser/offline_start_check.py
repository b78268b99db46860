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
import socket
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
  results: [...document.querySelectorAll('#search-results a')].map(a => a.textContent),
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

# The search is set up once search.json has arrived, maybe after the word
# was typed: until offers appear, each look tells the page its input changed,
# as a further keystroke would.
FOUND = f"""(s => s.results.includes('A walk by the lake')
  || (document.getElementById('search').dispatchEvent(new Event('input')), false)
)({PAGE_STATE})"""

REMOTE_RE = re.compile(r'(?:src|href)="((?:https?:)?//[^"]*)"')


def no_network_env(home, dead_port):
    """The environment of a command that must not reach the network: every
    HTTP(S) request goes to a proxy that refuses connections."""
    env = {k: v for k, v in os.environ.items() if k.lower() != "no_proxy"}
    proxy = f"http://127.0.0.1:{dead_port}"
    for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env[name] = proxy
    env["HOME"] = home
    return env


def ustel(binary, env, *args):
    """Runs one command; its output, or a failure that shows it."""
    run = subprocess.run(
        [binary, *args],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )
    if run.returncode != 0:
        raise CheckFailed(
            f"ustel {' '.join(args)} ended with status {run.returncode}:\n{run.stdout}{run.stderr}"
        )
    return run.stdout


def ustel_fails(binary, env, error, *args):
    """Runs one command that must fail with `error` in its message."""
    run = subprocess.run(
        [binary, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
        timeout=60,
    )
    if run.returncode != 1 or error not in run.stderr:
        raise CheckFailed(
            f"ustel {' '.join(args)} should fail with {error!r}, ended with status"
            f" {run.returncode}:\n{run.stdout}{run.stderr}"
        )


def main():
    binary = sys.argv[1]
    cdp.require_chromium()
    # A port bound but not listening refuses every connection: the proxy
    # that stands for a machine without the network.
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))
    with dead, tempfile.TemporaryDirectory(prefix="ustel-offline-start-") as work:
        env = no_network_env(work, dead.getsockname()[1])
        # The proxy is taken: a download fails as it would offline.
        ustel_fails(binary, env, "add --offline", "register", "online", work)
        site = os.path.join(work, "trail")
        os.makedirs(site)
        ustel(binary, env, "register", "trail", site, "--offline")
        with open(os.path.join(site, "pages/walk.md"), "w") as f:
            f.write(PAGE)
        built = ustel(binary, env, "build", "trail", "--strict")
        if "Warning" in built:
            raise CheckFailed(f"the build of the offline template warned:\n{built}")
        fetched = ustel(binary, env, "fetch-deps", "trail", "--offline")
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
