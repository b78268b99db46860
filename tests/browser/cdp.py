"""A small DevTools-protocol client for headless Chromium, for the browser tests.

It talks to Chromium over the pipe transport (--remote-debugging-pipe), so it
needs nothing beyond Python's standard library and Debian's chromium package:
no WebSocket client, no Node.js. Chromium reads commands from its fd 3 and
writes replies and events to its fd 4, each message one JSON text followed by
a NUL byte.

    with cdp.launch() as browser:
        page = browser.new_page()
        page.navigate("http://127.0.0.1:8000/")
        title = page.wait_for("document.querySelector('nav a')?.textContent", "a link")

A browser test that cannot run (no Chromium, a missing library) calls
cannot_run(): skipped on a developer's machine, failed under CI.
"""

import contextlib
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM = os.environ.get("USTEL_CHROMIUM", "/usr/bin/chromium")
SKIP_STATUS = 77  # ctest's SKIP_RETURN_CODE for the browser tests
COMMAND_TIMEOUT = 10.0
WAIT_TIMEOUT = 15.0

# Known to work as root in a container. The resolver rule makes every host
# name unresolvable, so a page can reach nothing but the loopback address it
# was opened on, whatever it links to.
CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--remote-debugging-pipe",
]

# Errors that mean the document an evaluation ran in went away (a reload or
# a navigation), not that the expression failed.
_CONTEXT_LOST = (
    "context was destroyed",
    "Cannot find context",
    "Cannot find default execution context",
    "Promise was collected",
    "Inspected target navigated or closed",
)


class CdpError(Exception):
    """A DevTools command failed, timed out, or Chromium went away."""


class CheckFailed(Exception):
    """What a test expected did not happen; the message says what."""


def cannot_run(reason):
    """Ends a browser test that cannot run here. Under CI (CI set and not
    empty) every dependency is installed by scripts/install-deps.sh --tests,
    so a skip would only hide a broken install: there it fails, unless the
    browser tests were turned off on purpose (USTEL_BROWSER_TESTS other than
    1, which also keeps install-deps.sh from installing what they need)."""
    if os.environ.get("CI") and os.environ.get("USTEL_BROWSER_TESTS", "1") == "1":
        print(f"FAIL: {reason}; CI is set, so the browser test cannot be skipped", flush=True)
        sys.exit(1)
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP_STATUS)


def require_chromium():
    if not (os.path.isfile(CHROMIUM) and os.access(CHROMIUM, os.X_OK)):
        cannot_run(f"no Chromium at {CHROMIUM} (scripts/install-deps.sh --tests installs it)")
    return CHROMIUM


def run_test(main):
    """Runs a test's main(): exit 0 when it returns, 1 with the reason when a
    check fails or the browser misbehaves."""
    try:
        main()
    except (CheckFailed, CdpError) as failure:
        print(f"FAIL: {failure}", flush=True)
        sys.exit(1)
    sys.exit(0)


def _high_fd(fd):
    """The same open file on a number of at least 10 (the original closed),
    so that putting the pipe on fds 3 and 4 in the child cannot overwrite
    one end with the other."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


class Browser:
    """One headless Chromium and its DevTools pipe. Replies are matched to
    commands by id; events are kept in arrival order, so that a wait can ask
    for an event that came after a given point (see mark())."""

    def __init__(self, process, to_chromium, from_chromium, work):
        self.process = process
        self.events = []
        self._to = to_chromium
        self._from = from_chromium
        self._work = work
        self._buffer = b""
        self._replies = {}
        self._next_id = 0

    def send(self, method, params=None, session=None, timeout=COMMAND_TIMEOUT):
        self._next_id += 1
        command_id = self._next_id
        message = {"id": command_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = memoryview(json.dumps(message).encode() + b"\0")
        try:
            while data:
                data = data[os.write(self._to, data) :]
        except OSError as e:
            raise CdpError(f"{method}: cannot write to Chromium ({e}){self.log_tail()}") from e
        deadline = time.monotonic() + timeout
        while command_id not in self._replies:
            self._receive(deadline, f"the reply to {method}")
        reply = self._replies.pop(command_id)
        if "error" in reply:
            error = reply["error"]
            raise CdpError(f"{method}: {error.get('message')} {error.get('data', '')}".rstrip())
        return reply.get("result", {})

    def mark(self):
        """A point in the event stream, for wait_event(since=...)."""
        return len(self.events)

    def wait_event(self, method, session=None, since=0, where=None, timeout=WAIT_TIMEOUT):
        """The parameters of the first event METHOD (of SESSION, for which
        WHERE holds) that arrived after the point SINCE."""
        deadline = time.monotonic() + timeout
        index = since
        while True:
            while index < len(self.events):
                event = self.events[index]
                index += 1
                params = event.get("params", {})
                if (
                    event.get("method") == method
                    and event.get("sessionId") == session
                    and (where is None or where(params))
                ):
                    return params
            self._receive(deadline, f"the event {method}")

    def new_page(self):
        """A new tab, attached, with the page, runtime and network events on."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        attached = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})
        session = attached["sessionId"]
        page = Page(self, session, target)
        for domain in ("Page", "Runtime", "Network"):
            page.send(f"{domain}.enable")
        return page

    def log_tail(self, lines=15):
        try:
            with open(os.path.join(self._work, "chromium.log"), errors="replace") as log:
                tail = log.read().splitlines()[-lines:]
        except OSError:
            return ""
        return "\nChromium's last words:\n  " + "\n  ".join(tail) if tail else ""

    def close(self):
        with contextlib.suppress(CdpError, OSError):
            self.send("Browser.close", timeout=5)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        # Renderers and helpers share the browser's process group.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.process.pid, signal.SIGKILL)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=10)
        for fd in (self._to, self._from):
            with contextlib.suppress(OSError):
                os.close(fd)
        shutil.rmtree(self._work, ignore_errors=True)

    def _receive(self, deadline, what):
        """Reads one message: a reply is filed by id, an event appended."""
        while b"\0" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CdpError(f"timed out waiting for {what}")
            ready, _, _ = select.select([self._from], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(self._from, 1 << 16)
            if not chunk:
                raise CdpError(
                    f"Chromium closed its DevTools pipe while waiting for {what}{self.log_tail()}"
                )
            self._buffer += chunk
        raw, _, self._buffer = self._buffer.partition(b"\0")
        message = json.loads(raw)
        if "id" in message:
            self._replies[message["id"]] = message
        else:
            self.events.append(message)


class Page:
    """One tab of a Browser, through its flattened session."""

    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def send(self, method, params=None, timeout=COMMAND_TIMEOUT):
        return self.browser.send(method, params, self.session, timeout)

    def wait_event(self, method, since, where=None, timeout=WAIT_TIMEOUT):
        return self.browser.wait_event(method, self.session, since, where, timeout)

    def navigate(self, url, timeout=WAIT_TIMEOUT):
        """Opens URL and waits for its load event."""
        since = self.browser.mark()
        result = self.send("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise CheckFailed(f"opening {url} failed: {result['errorText']}")
        self.wait_event("Page.loadEventFired", since, timeout=timeout)

    def reload(self, timeout=WAIT_TIMEOUT):
        since = self.browser.mark()
        self.send("Page.reload")
        self.wait_event("Page.loadEventFired", since, timeout=timeout)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})

    def evaluate(self, expression, timeout=COMMAND_TIMEOUT):
        """The value of EXPRESSION in the page (a promise is awaited)."""
        result = self.send(
            "Runtime.evaluate",
            {"expression": expression, "awaitPromise": True, "returnByValue": True},
            timeout=timeout,
        )
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise CdpError(f"page script failed: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, what, timeout=WAIT_TIMEOUT, describe=None):
        """Waits until EXPRESSION is truthy in the page and returns its value.
        The page itself re-checks it every 25 ms, so a wait costs one round
        trip; when the document is replaced meanwhile (a reload), the wait
        goes on in the new one. On a time-out the failure shows the last
        value seen, or the value of DESCRIBE when given."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                if describe:
                    with contextlib.suppress(CdpError):
                        last = json.dumps(self.evaluate(describe), ensure_ascii=False)
                raise CheckFailed(
                    f"timed out after {timeout:g} s waiting for {what}; the page shows {last}"
                )
            since = self.browser.mark()
            try:
                done, last = self.evaluate(_poll(expression, remaining), timeout=remaining + 5)
            except CdpError as e:
                if not any(text in str(e) for text in _CONTEXT_LOST):
                    raise
                self.wait_event("Runtime.executionContextCreated", since, timeout=remaining)
                continue
            if done:
                return last

    def set_offline(self, offline):
        """Network emulation: offline, the page's requests fail unless a
        service worker answers them."""
        self.send(
            "Network.emulateNetworkConditions",
            {"offline": offline, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1},
        )

    def service_worker(self, timeout=WAIT_TIMEOUT):
        """The page's service worker once it has activated, as {script,
        scope, state, controlled}; None when none became active within
        TIMEOUT seconds."""
        return self.evaluate(
            f"""(async () => {{
              const registration = await Promise.race([
                navigator.serviceWorker.ready,
                new Promise(resolve => setTimeout(() => resolve(null), {int(timeout * 1000)})),
              ]);
              const worker = registration && registration.active;
              if (!worker) return null;
              if (worker.state === 'activating') {{
                await new Promise(resolve => worker.addEventListener('statechange', resolve));
              }}
              return {{
                script: new URL(worker.scriptURL).pathname,
                scope: registration.scope,
                state: worker.state,
                controlled: navigator.serviceWorker.controller !== null,
              }};
            }})()""",
            timeout=timeout + 5,
        )

    def caches(self):
        """Every cache of the page's origin: name -> sorted request paths."""
        return self.evaluate(
            """(async () => {
              const found = {};
              for (const name of await caches.keys()) {
                const requests = await (await caches.open(name)).keys();
                found[name] = requests.map(r => new URL(r.url).pathname).sort();
              }
              return found;
            })()"""
        )


def _poll(expression, seconds):
    """A promise that settles as [true, value] once EXPRESSION (synchronous)
    is truthy, or [false, last value seen] when SECONDS have passed."""
    return f"""new Promise(resolve => {{
      const until = Date.now() + {int(seconds * 1000)};
      const look = () => {{
        let value, failed = false;
        try {{ value = ({expression}); }} catch (e) {{ value = e.message; failed = true; }}
        if (!failed && value) resolve([true, value]);
        else if (Date.now() < until) setTimeout(look, 25);
        else resolve([false, (failed ? 'error: ' : '') + JSON.stringify(value)]);
      }};
      look();
    }})"""


@contextlib.contextmanager
def launch():
    """Starts headless Chromium with a fresh profile; closes it and removes
    the profile afterwards."""
    chromium = require_chromium()
    work = tempfile.mkdtemp(prefix="ustel-chromium-")
    commands_read, commands_write = os.pipe()
    replies_read, replies_write = os.pipe()
    child_in, child_out = _high_fd(commands_read), _high_fd(replies_write)
    # The wrapper script in /usr/bin execs the browser, which keeps fds 3 and 4.
    script = f'exec "$0" "$@" 3<&{child_in} 4>&{child_out} {child_in}<&- {child_out}>&-'
    env = dict(os.environ, HOME=work)
    with open(os.path.join(work, "chromium.log"), "wb") as log:
        process = subprocess.Popen(
            ["bash", "-c", script, chromium, *CHROMIUM_FLAGS, f"--user-data-dir={work}/profile"],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
            pass_fds=(child_in, child_out),
            start_new_session=True,
            env=env,
        )
    os.close(child_in)
    os.close(child_out)
    browser = Browser(process, commands_write, replies_read, work)
    try:
        browser.send("Browser.getVersion", timeout=30)
        yield browser
    finally:
        browser.close()
