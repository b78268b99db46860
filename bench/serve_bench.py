#!/usr/bin/env python3
"""Times `ustel serve` from saving one page to search.json being replaced, on
synthetic sites of 10,000 and 50,000 pages, against the read floor of the
same run, and reports the server's memory.

    bench/serve_bench.py [--floor PROGRAM] [--pages 10000 50000] [--edits 9] [--keep DIR]

Sites come from bench/make_site.py. The read floor is the best of three runs
of PROGRAM SITE, which must read every file below SITE; without --floor a
small C program that does so is compiled here (cc -O2). For each site the
server is started once (`ustel serve --port 0`, Release build); then each
edit rewrites one page with a new title the way editors save (a new file
renamed over the old one) and the time until search.json has been replaced
(its inode changes) is taken. The median of the edits is reported, with the
server's peak resident memory (VmHWM) after them.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import ROOT, build_programs, timed  # noqa: E402

FLOOR_C = r"""
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>
static char buf[1 << 16];
static int read_one(const char *path, const struct stat *st, int kind, struct FTW *ftw) {
  (void)st; (void)ftw;
  if (kind != FTW_F) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  while (read(fd, buf, sizeof buf) > 0) {}
  close(fd);
  return 0;
}
int main(int argc, char **argv) { return argc < 2 ? 2 : nftw(argv[1], read_one, 64, FTW_PHYS); }
"""


def build_floor(work):
    src = os.path.join(work, "read_floor.c")
    exe = os.path.join(work, "read_floor")
    with open(src, "w") as f:
        f.write(FLOOR_C)
    subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
    return exe


def pages_of(site):
    out = []
    for root, _, files in os.walk(os.path.join(site, "pages")):
        out += [os.path.join(root, f) for f in files if f.endswith(".md")]
    out.sort()
    return out


def wait_line(proc, text):
    for line in proc.stdout:
        if text in line:
            return line
    sys.exit(f"ustel serve ended before printing {text!r}")


def memory_mb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def save_by_rename(path, text):
    tmp = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".swp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(tmp, path)


def measure(ustel, site, edits):
    start = time.perf_counter()
    proc = subprocess.Popen([ustel, "serve", "--path", site, "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        wait_line(proc, "Serving at")
        first = time.perf_counter() - start
        search = os.path.join(site, "search.json")
        pages = pages_of(site)
        times = []
        originals = {}
        for i in range(edits):
            page = pages[(i * 7919) % len(pages)]
            with open(page, encoding="utf-8") as f:
                text = f.read()
            originals.setdefault(page, text)
            before = os.stat(search).st_ino
            t0 = time.perf_counter()
            save_by_rename(page, f"---\ntitle: Edited {i}\n---\n" + text)
            while True:
                try:
                    if os.stat(search).st_ino != before:
                        break
                except FileNotFoundError:
                    pass
                time.sleep(0.0005)
            times.append(time.perf_counter() - t0)
            wait_line(proc, "Build complete.")  # the rest of the rebuild, before the next edit
        peak = memory_mb(proc.pid, "VmHWM")
        for page, text in originals.items():  # the site as generated, for the next run
            save_by_rename(page, text)
        return first, statistics.median(times), peak
    finally:
        proc.terminate()
        proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--floor", help="read-floor program, run as PROGRAM SITE")
    ap.add_argument("--pages", type=int, nargs="+", default=[10000, 50000])
    ap.add_argument("--edits", type=int, default=9)
    ap.add_argument("--ustel", help="ustel binary to use (default: a Release build in build-bench/)")
    ap.add_argument("--keep", help="generate the sites here and keep them")
    args = ap.parse_args()

    ustel = args.ustel or build_programs()[0]
    work = args.keep or tempfile.mkdtemp(prefix="ustel-serve-bench-")
    os.makedirs(work, exist_ok=True)
    floor_exe = args.floor or build_floor(work)
    print(f"{'pages':>7} {'read s':>8} {'first build s':>14} {'edit s':>8} {'ratio':>6} {'peak MB':>8}")
    try:
        for n in args.pages:
            site = os.path.join(work, f"serve_{n}")
            if not os.path.exists(os.path.join(site, "config.yml")):
                subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_site.py"), site,
                               "--pages", str(n)], check=True)
            timed([floor_exe, site])  # warm the page cache
            floor = min(timed([floor_exe, site])[0] for _ in range(3))
            first, edit, peak = measure(ustel, site, args.edits)
            print(f"{n:7d} {floor:8.3f} {first:14.3f} {edit:8.3f} {edit / floor:6.2f} {peak:8.1f}", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
