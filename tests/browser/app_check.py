#!/usr/bin/env python3
"""Checks the site's browser application (app/index.html) in headless
Chromium, on sites built by ustel and served from the loopback address, with
the libraries put into each site as serve_check.py puts them:

- the menu: sections nested three levels deep under their parents, in
  parent-sort order and indented; sections with nothing to show, hidden
  sections and a loop of parents; section names in the reader's language;
- a file the application needs that cannot be loaded or read (a library,
  config.yml, nav.yml, search.json, the theme): the page names the file and
  says what to do, instead of "Loading…"; without search.json the menu
  stays and search says it is unavailable;
- a page that does not exist: "Page not found", a link to the home page,
  and a menu that still works;
- links between pages as authors write them (site-relative, relative to the
  page, the application's own form, to a part of a page, to a language
  variant), rewritten and followed, in the reader's language.

Usage: app_check.py USTEL_BINARY
Exit status: 0 passed, 1 failed, 77 skipped (Chromium or a library package
missing; under CI that fails instead).
"""

import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import cdp
import serve_check
import site_libs
from cdp import CheckFailed

VENDORS = "assets/required/vendors/"

# The menu site: nav.yml's sections as an author arranges them; the build
# keeps them and adds the pages.
MENU_CONFIG = "# ustel v0.4\nsitename: Menu Check\n"
MENU_SECTIONS = """sections:
  - code: notes
    defaultname: Notes
    sort: 10
  - code: outdoors
    defaultname: Outdoors
    sort: 20
  - code: trips
    defaultname: Trips
    sort: 5
    parent: outdoors
    parent-sort: 2
  - code: camps
    defaultname: Camps
    sort: 900
    parent: outdoors
    parent-sort: 1
  - code: gear
    defaultname: Gear
    parent: trips
  - code: archive
    defaultname: Archive
    sort: 30
  - code: empty-parent
    defaultname: Empty parent
    sort: 40
  - code: empty-child
    defaultname: Empty child
    parent: empty-parent
  - code: hidden
    defaultname: Hidden
    sort: 50
    pagesvisibility: draft
  - code: under-hidden
    defaultname: Under hidden
    sort: 60
    parent: hidden
  - code: loop-a
    defaultname: Loop A
    sort: 70
    parent: loop-b
  - code: loop-b
    defaultname: Loop B
    sort: 80
    parent: loop-a
"""
MENU_PAGES = {
    "pages/index.md": ("Welcome", None, 10),
    "pages/notes/reading.md": ("Reading list", "notes", None),
    "pages/outdoors/overview.md": ("Overview", "outdoors", None),
    "pages/trips/lake.md": ("Lake", "trips", 20),
    "pages/trips/coast.md": ("Coast", "trips", 10),
    "pages/camps/first.md": ("First camp", "camps", None),
    "pages/gear/tent.md": ("Tent", "gear", None),
    "pages/hidden/secret.md": ("Secret", "hidden", None),
    "pages/hidden/shown.md": ("Shown", "under-hidden", None),
    "pages/loop/a.md": ("Page A", "loop-a", None),
    "pages/loop/b.md": ("Page B", "loop-b", None),
}
# A page title, or [section name, [its items]].
MENU_EXPECTED = [
    "Welcome",
    ["Notes", ["Reading list"]],
    [
        "Outdoors",
        [
            "Overview",
            ["Camps", ["First camp"]],
            ["Trips", ["Coast", "Lake", ["Gear", ["Tent"]]]],
        ],
    ],
    ["Under hidden", ["Shown"]],
    ["Loop A", ["Page A", ["Loop B", ["Page B"]]]],
]
# Each a level deeper than the one before it.
INDENTED = ["Welcome", "Overview", "Lake", "Tent"]

# The menu as the reader sees it, in the same form as MENU_EXPECTED.
MENU_STATE = """(() => {
  const items = (list) => [...list.children].map((li) => {
    const name = li.querySelector(':scope > .section-name');
    const sub = li.querySelector(':scope > ul');
    return name ? [name.textContent, sub ? items(sub) : []] : li.textContent;
  });
  const menu = document.querySelector('#nav > ul');
  return menu ? items(menu) : null;
})()"""

# What the page shows: the page, the problems above it, the menu and search.
PAGE_STATE = """({
  main: document.getElementById('content').innerText,
  problems: document.getElementById('problems').innerText,
  menu: [...document.querySelectorAll('#nav a')].map((a) => a.textContent),
  current: document.querySelector('#nav a[aria-current]')?.textContent ?? null,
  search: (s => s.disabled ? 'unavailable: ' + s.title : 'available')(
    document.getElementById('search')),
  title: document.title,
})"""


def page_text(title, section, sort, body=None):
    lines = ["---", f"title: {title}"]
    if section:
        lines.append(f"section-id: {section}")
    if sort:
        lines.append(f"sort: {sort}")
    return "\n".join(lines + ["---", body or f"The page {title}.", ""])


def application_site(site, files):
    """A site with the application and its libraries (as serve_check.py
    makes them) and FILES (path -> text) in place of its pages."""
    serve_check.make_site(site, False)
    for rel in serve_check.PAGES:
        os.remove(os.path.join(site, rel))
    for rel, text in files.items():
        serve_check.write_file(os.path.join(site, rel), text)


def build(ustel, site):
    built = subprocess.run(
        [ustel, "build", "--path", site], capture_output=True, text=True, timeout=60
    )
    if built.returncode != 0:
        raise CheckFailed(f"ustel build {site} failed:\n{built.stdout}{built.stderr}")


def menu_site(ustel, site):
    files = {rel: page_text(*fields) for rel, fields in MENU_PAGES.items()}
    files["config.yml"] = MENU_CONFIG
    files["nav.yml"] = MENU_SECTIONS
    application_site(site, files)
    build(ustel, site)


class Sites:
    """The test sites, each a folder below one root served on 127.0.0.1."""

    def __init__(self, root):
        self.root = root

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, name, fragment=""):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}/{fragment}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def open_site(page, url, ready, what):
    """Loads URL afresh (a change of its fragment alone would not) and waits
    until READY holds."""
    page.navigate("about:blank")
    page.navigate(url)
    return page.wait_for(ready, what, describe=PAGE_STATE)


def check_menu(page, sites):
    url = sites.url("menu")
    open_site(page, url, "document.querySelector('#nav a')", "the menu")
    menu = page.evaluate(MENU_STATE)
    if menu != MENU_EXPECTED:
        raise CheckFailed(
            "the menu is\n  "
            + json.dumps(menu, ensure_ascii=False)
            + "\nnot\n  "
            + json.dumps(MENU_EXPECTED, ensure_ascii=False)
        )
    lefts = page.evaluate(
        "(titles => titles.map(t => [...document.querySelectorAll('#nav a')]"
        ".find(a => a.textContent === t).getBoundingClientRect().left))"
        f"({json.dumps(INDENTED)})"
    )
    if lefts != sorted(set(lefts)):
        raise CheckFailed(f"{INDENTED} are not each indented further: left edges {lefts}")
    print("  menu: three levels of sections nested and indented, empty and hidden ones left out")


# Each case: the site's name, what breaks it (a function of the site
# folder), the texts the page must show, and whether the site still works
# (menu and page shown) with search unavailable, or cannot be shown at all.
def _replace(rel, old, new):
    def change(site):
        path = os.path.join(site, rel)
        with open(path) as f:
            text = f.read()
        if old not in text:
            raise CheckFailed(f"{rel} holds no {old!r} to replace")
        with open(path, "w") as f:
            f.write(text.replace(old, new))

    return change


def _remove(rel):
    return lambda site: os.remove(os.path.join(site, rel))


def _write(rel, text):
    return lambda site: serve_check.write_file(os.path.join(site, rel), text)


def _shipped_html(site):
    shutil.copyfile(site_libs.APP_HTML, os.path.join(site, "index.html"))


FETCH_DEPS = "run ustel fetch-deps"
BUILD = "Run ustel build"
CANNOT = "This site cannot be shown"
FAILURES = [
    # (name, break, texts shown, outcome: "fatal", "works" or "no search")
    (
        "cdn-unreachable",
        _shipped_html,
        ["https://cdn.jsdelivr.net/npm/marked@18.4.1/lib/marked.umd.js", "Check the network",
         FETCH_DEPS, CANNOT],
        "fatal",
    ),
    (
        "marked-path-typo",
        _replace("index.html", VENDORS + "marked.umd.js", "assets/required/vendor/marked.umd.js"),
        ["assets/required/vendor/marked.umd.js could not be loaded", "Run ustel fetch-deps",
         CANNOT],
        "fatal",
    ),
    ("purify-missing", _remove(VENDORS + "purify.min.js"), [VENDORS + "purify.min.js", CANNOT],
     "fatal"),
    ("js-yaml-missing", _remove(VENDORS + "js-yaml.min.js"), [VENDORS + "js-yaml.min.js", CANNOT],
     "fatal"),
    (
        "highlight-missing",
        _remove(VENDORS + "highlight.min.js"),
        [VENDORS + "highlight.min.js could not be loaded", "without highlighting"],
        "works",
    ),
    ("config-missing", _remove("config.yml"), ["config.yml was not found (404", CANNOT], "fatal"),
    (
        "config-unreadable",
        _write("config.yml", "# ustel v0.4\nsitename: [unclosed\n"),
        ["config.yml could not be read", "flow collection", CANNOT],
        "fatal",
    ),
    ("nav-missing", _remove("nav.yml"), ["nav.yml was not found (404", BUILD, CANNOT], "fatal"),
    (
        "nav-unreadable",
        _write("nav.yml", "sections:\n  - code: [a\npages:\n"),
        ["nav.yml could not be read", BUILD, CANNOT],
        "fatal",
    ),
    ("search-missing", _remove("search.json"), ["search.json was not found (404", BUILD],
     "no search"),
    ("search-unreadable", _write("search.json", '[{"file": '), ["search.json could not be read"],
     "no search"),
    (
        "theme-missing",
        _write("config.yml", "# ustel v0.4\nsitename: Failure Check\ntheme: assets/themes.yml\n"),
        ["assets/themes.yml was not found (404", "the theme setting"],
        "works",
    ),
]
FAILURE_PAGES = {
    "config.yml": "# ustel v0.4\nsitename: Failure Check\n",
    "pages/index.md": page_text("Welcome", "start", None, "The start page."),
}


def check_failures(page, sites, ustel):
    built = os.path.join(sites.root, "failure-base")
    application_site(built, FAILURE_PAGES)
    build(ustel, built)
    for name, breaks, texts, outcome in FAILURES:
        site = os.path.join(sites.root, name)
        shutil.copytree(built, site)
        breaks(site)
        wanted = json.dumps(texts)
        state = open_site(
            page,
            sites.url(name),
            f"(s => {wanted}.every(t => (s.main + s.problems).includes(t)) && s)({PAGE_STATE})",
            f"{name}: the page to name the failed file",
        )
        if outcome == "fatal":
            if state["menu"] or CANNOT not in state["main"]:
                raise CheckFailed(f"{name}: expected only the problem, the page shows {state}")
        else:
            # What still works is shown, and the search says whether it works.
            # Search needs its library too, which a site may lack.
            has_fuse = os.path.isfile(os.path.join(site, VENDORS, "fuse.min.js"))
            search = "available" if outcome == "works" and has_fuse else "unavailable"
            state = page.wait_for(
                "(s => s.menu.length && s.main.includes('The start page.')"
                f" && s.search.startsWith('{search}') && s)({PAGE_STATE})",
                f"{name}: the menu, the page and search {search}",
                describe=PAGE_STATE,
            )
            if state["menu"] != ["Welcome"]:
                raise CheckFailed(f"{name}: the menu shows {state['menu']}, not [Welcome]")
            if outcome == "no search" and "search.json" not in state["search"]:
                raise CheckFailed(f"{name}: search does not say why it is off: {state['search']}")
        print(f"  {name}: {outcome}, the page names the file")


# Hashes that name no page: not found, with the home page a click away and
# the menu still working.
NOT_FOUND = [
    ("#/pages/gear/stove.md", "There is no page at pages/gear/stove.md."),
    ("#/posts/gone.md", "There is no page at posts/gone.md."),
    ("#/pages/../config.md", "There is no page at pages/../config.md."),
    ("#/nav.yml", "There is no page at nav.yml."),
]


def menu_titles(items):
    """The page titles of a menu in MENU_EXPECTED's form, top to bottom."""
    titles = []
    for item in items:
        titles += [item] if isinstance(item, str) else menu_titles(item[1])
    return titles


def check_not_found(page, sites):
    """The first address is opened afresh, the others as links within the
    site would open them."""
    for number, (fragment, text) in enumerate(NOT_FOUND):
        shown = f"(s => s.main.includes({json.dumps(text)}) && s)({PAGE_STATE})"
        if number == 0:
            state = open_site(page, sites.url("menu", fragment), shown, f"{fragment}: not found")
            # From a page the menu marks, on to the next address of no page.
            page.evaluate("location.hash = '#/pages/trips/lake.md'")
            page.wait_for("document.querySelector('#nav a[aria-current]')", "Lake marked")
        else:
            page.evaluate(f"location.hash = {json.dumps(fragment)}")
            state = page.wait_for(shown, f"{fragment}: not found", describe=PAGE_STATE)
        if not state["main"].startswith("Page not found") or not state["title"].startswith(
            "Page not found"
        ):
            raise CheckFailed(f"{fragment}: the page shows {state}")
        if state["menu"] != menu_titles(MENU_EXPECTED) or state["current"] is not None:
            raise CheckFailed(f"{fragment}: the menu is not all there, or marks a page: {state}")
    # The menu still opens pages, and the link goes home.
    page.evaluate("document.querySelector('#nav a[data-file=\"pages/trips/lake.md\"]').click()")
    page.wait_for(
        "document.getElementById('content').innerText.includes('The page Lake.')",
        "the menu to open a page after not found",
        describe=PAGE_STATE,
    )
    page.evaluate("history.back()")
    page.wait_for(
        "document.getElementById('content').innerText.startsWith('Page not found')",
        "back to the not-found page",
        describe=PAGE_STATE,
    )
    page.evaluate(
        "[...document.querySelectorAll('#content a')]"
        ".find(a => a.textContent === 'Go to the home page').click()"
    )
    page.wait_for(
        "document.getElementById('content').innerText.includes('The page Welcome.')",
        "the home page link",
        describe=PAGE_STATE,
    )
    print(f"  not found: {len(NOT_FOUND)} addresses, the menu kept, the home page a click away")


# The links site: categories en and fr; pages/guide/links.md links to the
# others in every form an author writes.
LINKS_CONFIG = """# ustel v0.4
sitename: Links Check
categories-use: yes
default-category:
  code: en
categories:
  - code: en
    name: English
  - code: fr
    name: Français
"""
LINKS_PAGE = """---
title: Links
---
# Links below

- [a](pages/guide/intro.md)
- [b](intro.md)
- [c](./setup.md)
- [d](../trips/coast.md)
- [e](#/pages/trips/coast.md)
- [f](intro.md#second-part)
- [g](#links-below)
- [h](../../posts/2026-01-01-hello.md)
- [i](intro.fr.md)
- [j](my%20notes.md)
- [k](sub/deep.md)
- [l](https://example.com/x.md)
- [m](mailto:someone@example.com)
- [n](assets/images/logo.png)
- [o](../../../outside.md)
- [p](/pages/guide/intro.md)
"""
LINKS_FILES = {
    "config.yml": LINKS_CONFIG,
    "pages/index.md": "---\ntitle: Home\n---\nThe home page.\n",
    "pages/index.fr.md": "---\ntitle: Accueil\n---\nLa page d'accueil.\n",
    "pages/guide/links.md": LINKS_PAGE,
    "pages/guide/intro.md": (
        "---\ntitle: Intro\n---\nIntro in English.\n\n## Second part\n\nBy the lighthouse.\n"
    ),
    "pages/guide/intro.fr.md": "---\ntitle: Intro FR\n---\nIntro en français, au lighthouse.\n",
    "pages/guide/setup.md": "---\ntitle: Setup\n---\nSetting up.\n",
    "pages/guide/my notes.md": "---\ntitle: My notes\n---\nNotes with a space.\n",
    "pages/guide/sub/deep.md": "---\ntitle: Deep\n---\nA page further down.\n",
    "pages/trips/coast.md": "---\ntitle: Coast\n---\nAlong the coast.\n",
    "posts/2026-01-01-hello.md": "---\ntitle: Hello\n---\nThe first post.\n",
}
# Link text -> (its address once shown, what following it shows in en, in
# fr); None where the link leaves the application as written.
LINKS_EXPECTED = {
    "a": ("#/pages/guide/intro.md", "Intro in English.", "Intro en français"),
    "b": ("#/pages/guide/intro.md", "Intro in English.", "Intro en français"),
    "c": ("#/pages/guide/setup.md", "Setting up.", "Setting up."),
    "d": ("#/pages/trips/coast.md", "Along the coast.", "Along the coast."),
    "e": ("#/pages/trips/coast.md", "Along the coast.", "Along the coast."),
    "f": ("#/pages/guide/intro.md#second-part", "Intro in English.", "Intro en français"),
    "g": ("#/pages/guide/links.md#links-below", "Links below", "Links below"),
    "h": ("#/posts/2026-01-01-hello.md", "The first post.", "The first post."),
    "i": ("#/pages/guide/intro.md", "Intro in English.", "Intro en français"),
    "j": ("#/pages/guide/my%20notes.md", "Notes with a space.", "Notes with a space."),
    "k": ("#/pages/guide/sub/deep.md", "A page further down.", "A page further down."),
    "l": ("https://example.com/x.md", None, None),
    "m": ("mailto:someone@example.com", None, None),
    "n": ("assets/images/logo.png", None, None),
    "o": ("../../../outside.md", None, None),
    "p": ("/pages/guide/intro.md", None, None),
}
LINK_HREFS = """Object.fromEntries([...document.querySelectorAll('#content li a')]
  .map(a => [a.textContent, a.getAttribute('href')]))"""
LINKS_URL_FRAGMENT = "#/pages/guide/links.md"


def follow(page, text, shows, what):
    """Clicks the link TEXT of the page shown and waits until a page
    showing SHOWS has replaced it."""
    page.evaluate(
        "(links => { document.querySelector('#content > *').dataset.left = 'yes';"
        f" links.find(a => a.textContent === {json.dumps(text)}).click(); }})"
        "([...document.querySelectorAll('#content a')])"
    )
    page.wait_for(
        "!document.querySelector('#content [data-left]') && "
        f"document.getElementById('content').innerText.includes({json.dumps(shows)})",
        f"{what} to show {shows!r}",
        describe=PAGE_STATE,
    )


def check_search(page, language, shows):
    """Search finds the page in the reader's language only, and its result
    opens the page in that language."""
    page.evaluate(f"location.hash = {json.dumps(LINKS_URL_FRAGMENT)}")
    page.wait_for("document.querySelector('#content li a')", f"{language}: the links page")
    page.evaluate(
        "(input => { input.value = 'lighthouse'; input.dispatchEvent(new Event('input')); })"
        "(document.getElementById('search'))"
    )
    results = page.wait_for(
        "(r => r.length && r)([...document.querySelectorAll('#search-results a')]"
        ".map(a => a.textContent))",
        f"{language}: search results",
    )
    expected = ["Intro FR"] if language == "fr" else ["Intro"]
    if results != expected:
        raise CheckFailed(f"{language}: searching finds {results}, not {expected}")
    page.evaluate("document.querySelector('#search-results a').click()")
    page.wait_for(
        f"document.getElementById('content').innerText.includes({json.dumps(shows)})",
        f"{language}: the search result to open {shows!r}",
        describe=PAGE_STATE,
    )


def check_links(page, sites, ustel):
    site = os.path.join(sites.root, "links")
    application_site(site, LINKS_FILES)
    build(ustel, site)
    url = sites.url("links", LINKS_URL_FRAGMENT)
    has_fuse = os.path.isfile(os.path.join(site, VENDORS, "fuse.min.js"))
    if not has_fuse:
        print("  (no copy of the search library: search is left unchecked)")
    for language, column in (("en", 1), ("fr", 2)):
        open_site(page, url, "document.querySelector('#content li a')", "the links page")
        page.evaluate(
            f"(s => {{ s.value = '{language}'; s.dispatchEvent(new Event('change')); }})"
            "(document.getElementById('language'))"
        )
        page.wait_for(
            f"document.documentElement.lang === '{language}' && "
            "document.querySelector('#content li a')",
            f"the links page in {language}",
        )
        hrefs = page.evaluate(LINK_HREFS)
        expected = {text: row[0] for text, row in LINKS_EXPECTED.items()}
        if hrefs != expected:
            wrong = {t: hrefs.get(t) for t in expected if hrefs.get(t) != expected[t]}
            raise CheckFailed(f"{language}: links point elsewhere than expected: {wrong}")
        for text, row in LINKS_EXPECTED.items():
            if row[column] is not None:
                follow(page, text, row[column], f"{language}: link {text} ({row[0]})")
                # The part of the page a link names is a heading there (the
                # French page has no such heading).
                part = row[0].split("#")[2] if row[0].count("#") == 2 else None
                if part and language == "en" and not page.evaluate(
                    f"document.getElementById({json.dumps(part)})?.tagName.startsWith('H')"
                ):
                    raise CheckFailed(f"link {text}: the page has no heading #{part}")
                page.evaluate("history.back()")
                page.wait_for(
                    f"location.hash === {json.dumps(LINKS_URL_FRAGMENT)} && "
                    "document.querySelector('#content li a')",
                    f"{language}: back to the links page",
                )
        # A link to a page opens what the menu opens for it, marked current.
        follow(page, "b", LINKS_EXPECTED["b"][column], f"{language}: link b")
        current = page.evaluate("document.querySelector('#nav a[aria-current=page]')?.textContent")
        if current != ("Intro FR" if language == "fr" else "Intro"):
            raise CheckFailed(f"{language}: the menu marks {current!r} as the current page")
        if has_fuse:
            check_search(page, language, LINKS_EXPECTED["b"][column])
    print(f"  links: {len(LINKS_EXPECTED)} forms rewritten and followed, in en and fr")


def main():
    ustel = sys.argv[1]
    cdp.require_chromium()
    site_libs.staged_libraries()
    with tempfile.TemporaryDirectory(prefix="ustel-app-check-") as work:
        menu_site(ustel, os.path.join(work, "menu"))
        sites = Sites(work)
        try:
            with cdp.launch() as browser:
                page = browser.new_page()
                check_menu(page, sites)
                check_not_found(page, sites)
                check_failures(page, sites, ustel)
                check_links(page, sites, ustel)
        finally:
            sites.close()
    print("PASS: the application draws the menu, says what failed, and follows links")


if __name__ == "__main__":
    cdp.run_test(main)
