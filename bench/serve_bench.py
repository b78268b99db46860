#!/usr/bin/env python3
"""Times `ustel serve` from saving one page to the new search.json, served
and on disk, on synthetic sites of 10,000 and 50,000 pages, against the
read floor of the same run, and reports the server's memory.

    bench/serve_bench.py [--floor PROGRAM] [--pages 10000 50000] [--edits 9] [--keep DIR] [--pwa]
                         [--kind plain|webapp]

Sites come from bench/make_site.py. The read floor is the best of three runs
of PROGRAM SITE, which must read every file below SITE; without --floor a
small C program that does so is compiled here (cc -O2). For each site the
server is started once (`ustel serve --port 0`, Release build); then each
edit rewrites one page with a new title the way editors save (a new file
renamed over the old one) and two times are taken:

- served: until the server answers for /search.json with a new version
  (HEAD requests on loopback, polled on one kept-alive connection, until the
  ETag changes); a GET of the whole file then checks that it holds the new
  title (not timed). This is what the author waits for: the reload event is
  sent at the same moment.
- disk: until search.json on disk has been replaced (its inode changes).

The medians of the edits are reported, with the server's peak resident
memory (VmHWM) after them, and how long the idle server takes to end after
SIGINT (Ctrl+C), up to its exit.
"""
import argparse
import http.client
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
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


class Lines:
    """The server's output, read on a thread of its own as it comes and in
    large pieces: a rebuild prints its warnings (thousands of lines on these
    sites) before the new version is served, and a slow reader would hold
    the server up and be measured instead of it."""

    def __init__(self, stream):
        self.data = bytearray()
        self.at = 0  # where the next wait starts looking
        self.ended = False
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream.fileno(),), daemon=True).start()

    def _read(self, fd):
        while chunk := os.read(fd, 1 << 20):
            with self.cond:
                self.data += chunk
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait(self, text):
        needle = text.encode()
        with self.cond:
            while True:
                found = self.data.find(needle, self.at)
                end = self.data.find(b"\n", found) if found >= 0 else -1
                if end >= 0:
                    line = self.data[self.data.rfind(b"\n", 0, found) + 1:end].decode()
                    self.at = end + 1
                    return line
                if self.ended:
                    sys.exit(f"ustel serve ended before printing {text!r}")
                self.cond.wait()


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


def served_etag(conn):
    for attempt in (1, 2):
        try:
            conn.request("HEAD", "/search.json")
            response = conn.getresponse()
            response.read()
            return response.getheader("ETag")
        except (http.client.RemoteDisconnected, ConnectionError):
            conn.close()  # the server closes idle connections after a few seconds: reconnect
            if attempt == 2:
                raise


def served_search(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/search.json")
    body = conn.getresponse().read().decode("utf-8")
    conn.close()
    return body


def measure(ustel, site, edits):
    start = time.perf_counter()
    proc = subprocess.Popen([ustel, "serve", "--path", site, "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        lines = Lines(proc.stdout)
        line = lines.wait("Serving at")
        first = time.perf_counter() - start
        port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port)
        search = os.path.join(site, "search.json")
        pages = pages_of(site)
        served_times, disk_times = [], []
        originals = {}
        for i in range(edits):
            page = pages[(i * 7919) % len(pages)]
            with open(page, encoding="utf-8") as f:
                text = f.read()
            originals.setdefault(page, text)
            inode = os.stat(search).st_ino
            etag = served_etag(conn)
            title = f"Edited {i} {os.getpid()}"
            t0 = time.perf_counter()
            save_by_rename(page, f"---\ntitle: {title}\n---\n" + text)
            served = disk = None
            while served is None or disk is None:
                now = time.perf_counter() - t0
                if served is None and served_etag(conn) != etag:
                    served = now
                if disk is None:
                    try:
                        if os.stat(search).st_ino != inode:
                            disk = now
                    except FileNotFoundError:
                        pass
                time.sleep(0.0005)
            if f'"title": "{title}"' not in served_search(port):
                sys.exit(f"the served search.json lacks the title of edit {i}")
            served_times.append(served)
            disk_times.append(disk)
            lines.wait("Build complete.")  # the rest of the rebuild, before the next edit
        peak = memory_mb(proc.pid, "VmHWM")
        lines.wait("Wrote search.json")  # idle: nothing left to build or write
        t0 = time.perf_counter()
        proc.send_signal(signal.SIGINT)
        proc.wait()
        stop = time.perf_counter() - t0
        for page, text in originals.items():  # the site as generated, for the next run
            save_by_rename(page, text)
        return first, statistics.median(served_times), statistics.median(disk_times), peak, stop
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
    ap.add_argument("--pwa", action="store_true", help="sites with the web app files on")
    ap.add_argument("--kind", choices=["plain", "webapp"], default="plain",
                    help="the kind of site make_site.py makes (webapp: the web app files, three "
                         "languages, pages of 2-20 KB, a fifth of the asset references missing)")
    args = ap.parse_args()

    ustel = args.ustel or build_programs()[0]
    work = args.keep or tempfile.mkdtemp(prefix="ustel-serve-bench-")
    os.makedirs(work, exist_ok=True)
    floor_exe = args.floor or build_floor(work)
    print(f"{'pages':>7} {'read s':>8} {'first build s':>14} {'served s':>9} {'ratio':>6} "
          f"{'disk s':>8} {'ratio':>6} {'peak MB':>8} {'stop s':>7}")
    try:
        for n in args.pages:
            name = "serve_webapp" if args.kind == "webapp" else "serve_pwa" if args.pwa else "serve"
            site = os.path.join(work, f"{name}_{n}")
            if not os.path.exists(os.path.join(site, "config.yml")):
                subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_site.py"), site,
                               "--kind", args.kind, "--pages", str(n)]
                               + (["--pwa"] if args.pwa else []), check=True)
            timed([floor_exe, site])  # warm the page cache
            floor = min(timed([floor_exe, site])[0] for _ in range(3))
            first, served, disk, peak, stop = measure(ustel, site, args.edits)
            print(f"{n:7d} {floor:8.3f} {first:14.3f} {served:9.3f} {served / floor:6.2f} "
                  f"{disk:8.3f} {disk / floor:6.2f} {peak:8.1f} {stop:7.3f}", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
