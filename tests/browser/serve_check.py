#!/usr/bin/env python3
"""Checks `ustel serve` in headless Chromium, with the site's real browser
application (app/index.html, with its pinned libraries served from the site
itself, see site_libs.py):

- an author saves a page with a new title: the open page reloads by itself
  and shows the new title in its navigation and the new text;
- the same with `pwa: yes`, the service worker in place: no stale page;
- config.yml broken: the rebuild fails and the page shows the error in the
  #ustel-serve-error overlay, also a page opened while it is broken; fixed:
  the page reloads and the overlay is gone;
- SIGINT stops the server with exit status 0, no "Aborted!", and no file
  left behind in the site.

Usage: serve_check.py USTEL_BINARY
Exit status: 0 passed, 1 failed, 77 skipped (Chromium or the staged
libraries missing; under CI that fails instead).
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

import cdp
import site_libs
from cdp import CheckFailed

# Not UTF-8: the build cannot read its version marker and fails.
BROKEN_CONFIG = b"# ustel v0.4 \xff\nsitename: Serve Check\n"
BROKEN_MESSAGE = "No ustel version marker found in config.yml"
PAGES = {
    "pages/index.md": "---\ntitle: Welcome\n---\nThe start page.\n",
    "pages/about.md": "---\ntitle: About\n---\nAbout this site.\n",
}
EDITED_ABOUT = "---\ntitle: About us\n---\nAbout this site, edited.\n"
START = "#/pages/about.md"

SERVING_RE = re.compile(r"^Serving at (http://\S+/) \(press Ctrl\+C to stop\)$")
EVENTS_PATH = "/__ustel__/events"

# What the page shows: the navigation's titles, the document title, the text
# of the page and the error overlay.
PAGE_STATE = """({
  nav: [...document.querySelectorAll('#nav a')].map(a => a.textContent),
  title: document.title,
  text: (document.getElementById('content') || {}).textContent,
  overlay: (document.getElementById('ustel-serve-error') || {}).textContent,
})"""

# The text of the error overlay, once it is on the page and visible.
OVERLAY = """(e => e && e.getBoundingClientRect().height > 0 && e.textContent)(
  document.getElementById('ustel-serve-error'))"""

# Records what became of the application's service worker registration:
# "registered", "refused: ..." or, before the call, "not registered".
WATCH_REGISTRATION = """
if (navigator.serviceWorker) {
  const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
  window.__ustelWorker = 'not registered';
  navigator.serviceWorker.register = (...args) => register(...args).then(
    r => { window.__ustelWorker = 'registered'; return r; },
    e => { window.__ustelWorker = 'refused: ' + e.message; throw e; });
}
"""


def shows(title, text):
    """An expression true once the page lists TITLE in its navigation, is
    titled by it, and shows TEXT."""
    return (
        f"(s => s.nav.includes({json.dumps(title)})"
        f" && s.title.startsWith({json.dumps(title + ' · ')})"
        f" && (s.text || '').includes({json.dumps(text)}))({PAGE_STATE})"
    )


def config_text(pwa):
    return "# ustel v0.4\nsitename: Serve Check\n" + ("pwa: yes\n" if pwa else "")


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def save_by_rename(path, text):
    """Saves as many editors do: a new file beside the old, renamed over it."""
    write_file(path + ".tmp", text)
    os.replace(path + ".tmp", path)


def make_site(site, pwa):
    site_libs.install_application(site)
    write_file(os.path.join(site, "config.yml"), config_text(pwa))
    for rel, text in PAGES.items():
        write_file(os.path.join(site, rel), text)


def site_files(site):
    return sorted(
        os.path.relpath(os.path.join(folder, name), site)
        for folder, _, names in os.walk(site)
        for name in names
    )


class Server:
    """A running `ustel serve`, its output collected as it comes."""

    def __init__(self, ustel, site, home):
        self.stdout, self.stderr = [], []
        self._address = threading.Event()
        self.base = None
        self.process = subprocess.Popen(
            [ustel, "serve", "--path", site, "--port", "0"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=dict(os.environ, HOME=home),
        )
        streams = ((self.process.stdout, self.stdout), (self.process.stderr, self.stderr))
        self._readers = [
            threading.Thread(target=self._read, args=(stream, lines), daemon=True)
            for stream, lines in streams
        ]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))
            match = SERVING_RE.match(lines[-1])
            if match and stream is self.process.stdout and not self.base:
                self.base = match.group(1)
                self._address.set()
        self._address.set()  # the server has gone: stop waiting for it

    def wait_address(self):
        self._address.wait(timeout=60)
        if not self.base:
            raise CheckFailed("ustel serve printed no 'Serving at' line")
        return self.base

    def output(self):
        return "".join(
            f"\n{name}:\n  " + "\n  ".join(lines)
            for name, lines in (("standard output", self.stdout), ("standard error", self.stderr))
        )

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise CheckFailed("ustel serve did not stop within 15 s of SIGINT")
        for reader in self._readers:
            reader.join(timeout=5)
        if status != 0:
            raise CheckFailed(f"ustel serve ended with status {status} after SIGINT, not 0")
        if any("Aborted!" in line for line in self.stderr):
            raise CheckFailed("ustel serve printed Aborted! on SIGINT")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def open_live(page, url, title, text, action=None):
    """Opens URL (or runs ACTION, a reload) and waits until the page shows
    TITLE and TEXT and its event stream is open, so that no rebuild after
    this can go unnoticed."""
    since = page.browser.mark()
    if action:
        action()
    else:
        page.navigate(url)
    page.wait_for(shows(title, text), f'the page to show "{title}"', describe=PAGE_STATE)
    try:
        response = page.wait_event(
            "Network.responseReceived",
            since,
            where=lambda p: urllib.parse.urlsplit(p["response"]["url"]).path == EVENTS_PATH,
        )
    except cdp.CdpError:
        raise CheckFailed(f"the page's event stream {EVENTS_PATH} did not open") from None
    if response["response"]["status"] != 200:
        raise CheckFailed(f"{EVENTS_PATH} answered {response['response']['status']}")


def settle_worker(page, url):
    """With pwa: yes the application registers the site's service worker.
    Waits for what the server made of it; when a worker is active, opens
    the page again, now under the worker, so that the edits below go
    through it."""
    state = page.wait_for(
        "window.__ustelWorker !== 'not registered' && window.__ustelWorker",
        "the application's service worker registration",
    )
    if state != "registered":
        print(f"  the server refused the service worker ({state}): nothing can be stale")
        return
    worker = page.service_worker()
    if not worker or worker["state"] != "activated":
        raise CheckFailed(f"the service worker registered but did not activate: {worker}")
    open_live(page, url, "About", "About this site.", action=page.reload)
    worker = page.service_worker()
    control = "controlling" if worker["controlled"] else "not controlling"
    print(f"  service worker {worker['script']}, {control} the page")


def check_site(browser, ustel, work, pwa):
    label = "pwa: yes" if pwa else "plain site"
    site = os.path.join(work, "pwa" if pwa else "plain")
    make_site(site, pwa)
    server = Server(ustel, site, work)
    try:
        base = server.wait_address()
        built = site_files(site)
        page = browser.new_page()
        page.send("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH_REGISTRATION})
        url = base + START
        open_live(page, url, "About", "About this site.")
        if pwa:
            settle_worker(page, url)

        # An author saves the page with a new title.
        page.evaluate("window.__ustelBeforeEdit = true")
        save_by_rename(os.path.join(site, "pages/about.md"), EDITED_ABOUT)
        page.wait_for(
            "!window.__ustelBeforeEdit && " + shows("About us", "edited"),
            "the page to reload by itself and show the new title",
            describe=PAGE_STATE,
        )
        print(f"  {label}: the edit reloaded the page with the new title")

        # A broken configuration, saved in place this time: the page shows
        # why the rebuild failed.
        write_file(os.path.join(site, "config.yml"), BROKEN_CONFIG)
        shown = page.wait_for(OVERLAY, "the error overlay", describe=PAGE_STATE)
        if BROKEN_MESSAGE not in shown:
            raise CheckFailed(f"the overlay shows {shown!r}, not the build's error")
        # A page opened while the build is broken is told at once.
        page.reload()
        shown = page.wait_for(OVERLAY, "the error overlay after a reload", describe=PAGE_STATE)
        if BROKEN_MESSAGE not in shown:
            raise CheckFailed(f"after a reload the overlay shows {shown!r}, not the build's error")
        print(f"  {label}: the failed rebuild's error is shown")

        page.evaluate("window.__ustelBeforeFix = true")
        save_by_rename(os.path.join(site, "config.yml"), config_text(pwa))
        page.wait_for(
            "!window.__ustelBeforeFix && !document.getElementById('ustel-serve-error') && "
            + shows("About us", "edited"),
            "the page to reload without the overlay once config.yml is fixed",
            describe=PAGE_STATE,
        )
        print(f"  {label}: the fixed build cleared the error")
        page.close()

        server.interrupt()
        left = sorted(set(site_files(site)) - set(built))
        if left:
            raise CheckFailed(f"files left in the site after the server stopped: {left}")
        print(f"  {label}: SIGINT stopped the server with status 0")
    except (CheckFailed, cdp.CdpError) as failure:
        raise CheckFailed(f"{label}: {failure}{server.output()}") from None
    finally:
        server.kill()


def main():
    ustel = sys.argv[1]
    cdp.require_chromium()
    site_libs.staged_libraries()
    with tempfile.TemporaryDirectory(prefix="ustel-serve-check-") as work:
        with cdp.launch() as browser:
            for pwa in (False, True):
                check_site(browser, ustel, work, pwa)
    print("PASS: ustel serve reloads the open page after each rebuild and shows a failed one")


if __name__ == "__main__":
    cdp.run_test(main)
