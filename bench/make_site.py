#!/usr/bin/env python3
"""Writes a large synthetic ustel site, the same bytes for the same arguments.

Pages sit in nested folders with a front matter of seven keys and bodies of
2-12 KB (about 7 KB a page on average), some of it non-ASCII and some of it
referring to assets; posts are a tenth of the pages. With --categories,
about a third of the pages get French and German variants. With
--asset-mb, assets/ fills with that many megabytes of binary files (and
--pwa turns the web app files on, so the build hashes all of them).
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

SECTIONS = ["intro", "guide", "reference", "howto", "news", "misc"]


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def body(rng, size, asset_names):
    parts = []
    total = 0
    while total < size:
        if rng.random() < 0.08 and asset_names:
            # Most references name an existing asset; a few are missing.
            name = rng.choice(asset_names) if rng.random() < 0.9 else f"assets/missing/{rng.randrange(50)}.png"
            line = f"![figure]({name})"
        elif rng.random() < 0.1:
            line = "## " + sentence(rng, 4)
        else:
            line = sentence(rng, rng.randint(8, 30))
        parts.append(line)
        total += len(line.encode()) + 2
    return "\n\n".join(parts) + "\n"


def front_matter(rng, i, section):
    lines = [
        f"title: {sentence(rng, 3)[:-1]}",
        f"sort: {rng.randrange(1, 500)}",
        f"section-id: {section}",
        f"created: 20{rng.randrange(10, 26):02d}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}",
        f"author: Author {i % 37}",
        f"keywords: [{rng.choice(WORDS)}, {rng.choice(WORDS)}]",
        f"description: \"{sentence(rng, 8)}\"",
    ]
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
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--posts", type=int, default=None, help="default: a tenth of the pages")
    ap.add_argument("--categories", action="store_true")
    ap.add_argument("--pwa", action="store_true")
    ap.add_argument("--asset-mb", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    posts = args.pages // 10 if args.posts is None else args.posts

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

    for i in range(args.pages):
        rel = page_path(rng, i)
        section = rel.split("/")[0].split("-")[0] if "/" in rel else rng.choice(SECTIONS)
        size = rng.randrange(BODY_MIN, BODY_MAX)
        text = front_matter(rng, i, section) + body(rng, size, asset_names)
        write(os.path.join(args.out, "pages", rel + ".md"), text)
        if args.categories and i % 3 == 0:
            for code in ("fr", "de"):
                write(os.path.join(args.out, "pages", f"{rel}.{code}.md"), front_matter(rng, i, section) + body(rng, size // 2, asset_names))
    for i in range(posts):
        size = rng.randrange(BODY_MIN, BODY_MAX)
        write(os.path.join(args.out, "posts", f"{2000 + i % 26}/post-{i:06d}.md"), front_matter(rng, i, "news") + body(rng, size, asset_names))


if __name__ == "__main__":
    main()
