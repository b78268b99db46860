"""The site's real browser application for the browser tests, with the
libraries it loads from CDNs served from the site itself, as `ustel
fetch-deps` leaves it: install_application(site) is the one call a test
makes to get a site that runs offline with the libraries users get.

The libraries are the build's staged copies (the CMake target web_deps puts
them in USTEL_WEB_DEPS_DIR): the npm packages pinned by
web-deps/package-lock.json, at the versions and with the SHA-384 digests
recorded in the offline fetch's list (src/remote/cdn_deps.cpp). Each file is
checked against that digest again here, and index.html keeps its integrity
attributes, so Chromium too refuses any other bytes. Nothing comes from the
system's packages, whose versions change with the point release.
"""

import base64
import hashlib
import os
import re

import cdp
from cdp import CheckFailed

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_HTML = os.path.join(REPO, "app/index.html")
CDN_TABLE = os.path.join(REPO, "src/remote/cdn_deps.cpp")
VENDORS = "assets/required/vendors"

# One entry of the table: URL, site-relative destination, digest.
_ENTRY_RE = re.compile(
    r'\{"(https://[^"]+)",\s*"(' + VENDORS + r'/[^"]+)",\s*"(sha384-[^"]+)"\}'
)


def pinned_libraries():
    """(url, rel_dest, integrity) for every library of the offline fetch's
    list, in its order."""
    with open(CDN_TABLE) as f:
        table = _ENTRY_RE.findall(f.read())
    if not table:
        raise CheckFailed(f"no library list found in {CDN_TABLE}")
    return table


def sri_sha384(data):
    return "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode()


def staged_libraries():
    """{rel_dest: bytes} of the staged copies, each checked against its
    recorded digest. The test cannot run without the staged folder (a build
    configured with -DUSTEL_WEB_DEPS=OFF); a file in it that differs fails."""
    folder = os.environ.get("USTEL_WEB_DEPS_DIR", "")
    if not folder or not os.path.isdir(folder):
        cdp.cannot_run(
            f"the pinned browser libraries are not staged ({folder or 'USTEL_WEB_DEPS_DIR unset'});"
            " build the target web_deps (npm from scripts/install-deps.sh --tests)"
        )
    staged = {}
    for url, rel_dest, integrity in pinned_libraries():
        name = os.path.basename(rel_dest)
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise CheckFailed(f"{name}: the staged copy of {url} cannot be read ({e.strerror})")
        got = sri_sha384(data)
        if got != integrity:
            raise CheckFailed(f"{name}: SHA-384 {got} of {path} differs from the recorded {integrity}")
        staged[rel_dest] = data
    return staged


def application_html():
    """The site's application with each listed library loaded from its local
    copy, as fetch-deps rewrites it, its integrity attribute kept; web fonts
    left out (a test cannot reach them and the page does not need them)."""
    with open(APP_HTML) as f:
        html = f.read()
    for url, rel_dest, _ in pinned_libraries():
        if url not in html:
            raise CheckFailed(f"the application does not load {url}")
        html = html.replace(url, rel_dest)
    html = re.sub(r'[ \t]*<link[^>]*fonts\.bunny\.net[^>]*>\n', "", html)
    remote = re.findall(r'(?:src|href)="((?:https?:)?//[^"]*)"', html)
    if remote:
        raise CheckFailed(f"the application would still load {remote} from the network")
    return html


def install_application(site):
    """Writes the application's index.html into the folder SITE and its
    pinned libraries into SITE/assets/required/vendors."""
    libraries = staged_libraries()
    html = application_html()
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write(html)
    for rel_dest, data in libraries.items():
        os.makedirs(os.path.join(site, os.path.dirname(rel_dest)), exist_ok=True)
        with open(os.path.join(site, rel_dest), "wb") as f:
            f.write(data)
