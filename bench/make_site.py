#!/usr/bin/env python3
"""Writes a large synthetic ustel site, the same bytes for the same arguments.

Two kinds of site:

- plain (the default): pages sit in nested folders with a front matter of
  seven keys and bodies of 2-12 KB (about 7 KB a page on average), some of
  it non-ASCII and some of it referring to assets (a tenth of those
  references name a missing file); posts are a tenth of the pages. With
  --categories, about a third of the pages get French and German variants
  of half their size. With --asset-mb, assets/ fills with that many
  megabytes of binary files (and --pwa turns the web app files on, so the
  build hashes all of them).
- webapp: the web app files on, three languages (about a third of the pages
  have French and German variants, each page and variant with its own
  `language`), pages of 2-20 KB, small images under assets/ (one per 50
  pages) and a fifth of the asset references naming a missing file.

On both kinds, half the pages end with a line of one to three links to
earlier pages (one link in 200 names a page that does not exist), drawn
from a random stream of their own so that the rest of the site stays as it
was without them.
"""
import argparse
import os
import random

WORDS = (
    "site page guide note build cache theme index search section menu post draft "
    "asset image table list value text offline install worker manifest colour "
    "café naïve façade Straße größe 日本語 검색 поиск ελληνικά emoji🙂 ünïcödé"
).split()

# Body sizes in bytes: uniform, so a page averages about 7 KB.
BODY_MIN, BODY_MAX = 2 << 10, 12 << 10
# The web app site's pages are 2-20 KB, their front matter and last line included.
WEBAPP_BODY_MAX = 19 << 10

SECTIONS = ["intro", "guide", "reference", "howto", "news", "misc"]


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def body(rng, size, asset_names, existing=0.9):
    parts = []
    total = 0
    while total < size:
        if rng.random() < 0.08 and asset_names:
            # A share `existing` of the references name an existing asset.
            name = rng.choice(asset_names) if rng.random() < existing else f"assets/missing/{rng.randrange(50)}.png"
            line = f"![figure]({name})"
        elif rng.random() < 0.1:
            line = "## " + sentence(rng, 4)
        else:
            line = sentence(rng, rng.randint(8, 30))
        parts.append(line)
        total += len(line.encode()) + 2
    return "\n\n".join(parts) + "\n"


def related_links(rng, earlier):
    """A last paragraph linking earlier pages, or "" (half the pages)."""
    if not earlier or rng.random() < 0.5:
        return ""
    links = []
    for _ in range(rng.randint(1, 3)):
        target = f"pages/{rng.choice(earlier)}.md" if rng.random() >= 0.005 else "pages/gone/nowhere.md"
        links.append(f"[{rng.choice(WORDS)}]({target})")
    return "\nRelated: " + ", ".join(links) + ".\n"


def front_matter(rng, i, section, language=None):
    lines = [
        f"title: {sentence(rng, 3)[:-1]}",
        f"sort: {rng.randrange(1, 500)}",
        f"section-id: {section}",
        f"created: 20{rng.randrange(10, 26):02d}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}",
        f"author: Author {i % 37}",
        f"keywords: [{rng.choice(WORDS)}, {rng.choice(WORDS)}]",
        f"description: \"{sentence(rng, 8)}\"",
    ]
    if language:
        lines.append(f"language: {language}")
    if rng.random() < 0.02:
        lines.append("draft: yes")
    return "---\n" + "\n".join(lines) + "\n---\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8", "newline": "\n"})) as f:
        f.write(data)


def page_path(rng, i):
    # Up to three levels of folders, a few dozen names each.
    depth = rng.randrange(0, 4)
    folders = [f"{SECTIONS[rng.randrange(len(SECTIONS))]}-{rng.randrange(12)}" for _ in range(depth)]
    return "/".join(folders + [f"page-{i:06d}"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--kind", choices=("plain", "webapp"), default="plain")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--posts", type=int, default=None, help="default: a tenth of the pages")
    ap.add_argument("--categories", action="store_true", help="implied by --kind webapp")
    ap.add_argument("--pwa", action="store_true", help="implied by --kind webapp")
    ap.add_argument("--asset-mb", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    webapp = args.kind == "webapp"
    if webapp:
        args.categories = args.pwa = True
    rng = random.Random(args.seed)
    posts = args.pages // 10 if args.posts is None else args.posts
    body_max = WEBAPP_BODY_MAX if webapp else BODY_MAX
    existing = 0.8 if webapp else 0.9

    config = ["# ustel v0.4", "sitename: Bench Site", "theme: assets/theme.yml", "favicon: favicon.png"]
    if args.categories:
        config += [
            "categories-use: yes",
            "default-category:",
            "  code: en",
            "categories:",
            "  - code: fr",
            "  - code: de",
        ]
    if args.pwa:
        config.append("pwa: yes")
    write(os.path.join(args.out, "config.yml"), "\n".join(config) + "\n")
    write(os.path.join(args.out, "index.html"), "<!doctype html><title>bench</title>\n")
    write(os.path.join(args.out, "assets/theme.yml"), "font: assets/fonts/body.woff2\nlogo: assets/images/favicon.png\n")
    write(os.path.join(args.out, "assets/images/favicon.png"), b"\x89PNG\r\n\x1a\n")

    asset_names = ["assets/images/favicon.png"]
    if webapp:
        # Images of 1-32 KB, one per 50 pages, in a few folders.
        for n in range(max(10, args.pages // 50)):
            name = f"assets/images/{SECTIONS[n % len(SECTIONS)]}/figure-{n:05d}.png"
            write(os.path.join(args.out, name), rng.randbytes(rng.randrange(1 << 10, 32 << 10)))
            asset_names.append(name)
    if args.asset_mb:
        # Files of 1-16 MB until the total is reached.
        left = args.asset_mb << 20
        n = 0
        while left > 0:
            size = min(left, rng.randrange(1, 17) << 20)
            name = f"assets/media/{n % 7}/clip-{n:04d}.bin"
            write(os.path.join(args.out, name), rng.randbytes(size))
            asset_names.append(name)
            left -= size
            n += 1

    link_rng = random.Random(args.seed + 1)
    earlier = []
    for i in range(args.pages):
        rel = page_path(rng, i)
        section = rel.split("/")[0].split("-")[0] if "/" in rel else rng.choice(SECTIONS)
        size = rng.randrange(BODY_MIN, body_max)
        text = front_matter(rng, i, section, "en" if webapp else None) + body(rng, size, asset_names, existing)
        text += related_links(link_rng, earlier)
        earlier.append(rel)
        write(os.path.join(args.out, "pages", rel + ".md"), text)
        if args.categories and i % 3 == 0:
            for code in ("fr", "de"):
                # A variant of the plain site is half its page; one of the
                # web app site has a size of its own.
                variant_size = rng.randrange(BODY_MIN, body_max) if webapp else size // 2
                text = front_matter(rng, i, section, code if webapp else None)
                write(os.path.join(args.out, "pages", f"{rel}.{code}.md"),
                      text + body(rng, variant_size, asset_names, existing))
    for i in range(posts):
        size = rng.randrange(BODY_MIN, body_max)
        write(os.path.join(args.out, "posts", f"{2000 + i % 26}/post-{i:06d}.md"),
              front_matter(rng, i, "news", "en" if webapp else None) + body(rng, size, asset_names, existing))

if __name__ == "__main__":
    main()
