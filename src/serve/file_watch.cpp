/*
 * Reports which entries of the watched folders changed, either from inotify events or, when
 * `poll_ms` is not 0, by comparing fresh listings with the last ones. A watch is opened in one of
 * the two modes, gets its folders through watch_folder, and is then read again and again with
 * read_watch_events. Both modes keep their folders in one map by descriptor, the kernel's or a
 * counter's. Nothing locks the FileWatch, so calls on the same one must not overlap.
 */
#include "serve/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "util/dir_listing.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder. IN_CREATE and IN_MOVED_TO are
// also what lets a recursive watch pick up new folders.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// A folder moved or removed: its watches (and those below it) would report
// under a path that no longer holds it.
void _forget_below(FileWatch& watch, const fs::path& dir) {
  // The slash keeps "/site/ab" from being taken as lying below "/site/a".
  std::string prefix = dir.native() + "/";
  for (auto it = watch.folders.begin(); it != watch.folders.end();) {
    const std::string& p = it->second.path;
    if (p == dir.native() || p.compare(0, prefix.size(), prefix) == 0) {
      ::inotify_rm_watch(watch.fd, it->first);
      // Erased at once, so events still queued for this descriptor find no folder and are dropped
      // by read_watch_events.
      it = watch.folders.erase(it);
    } else {
      ++it;
    }
  }
}

using Clock = std::chrono::steady_clock;

// Longer than the file system's clock tick.
constexpr int64_t SETTLED_NS = 50'000'000;
// Files up to this size are digested while not settled.
constexpr int64_t DIGESTED_BYTES = 1 << 20;

int64_t _ns(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// Leaves `digested` false for a file that is too large or unreadable, which _unchanged then treats
// as changed.
void _digest(const std::string& path, EntryStamp& stamp) {
  if (stamp.size > DIGESTED_BYTES) return;
  std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return;
  stamp.digested = true;
  stamp.digest = XXH3_64bits(bytes->data(), bytes->size());
}

void _stamp(const fs::path& path, int64_t now_ns, std::map<std::string, EntryStamp>& into) {
  struct stat st {};
  // lstat stamps a link itself, not its target. An entry that vanished since the listing is left
  // out and so counts as removed.
  if (::lstat(path.c_str(), &st) != 0) return;
  EntryStamp stamp;
  stamp.folder = S_ISDIR(st.st_mode);
  stamp.ino = st.st_ino;
  // A folder keeps zero size and times: its own times move whenever an entry in it comes or goes,
  // and that entry is reported anyway.
  if (!stamp.folder) {
    stamp.size = st.st_size;
    stamp.mtime_ns = _ns(st.st_mtim);
    stamp.ctime_ns = _ns(st.st_ctim);
    // Uses ctime because programs can set mtime back. A file changed 20 ms before the look is
    // unsettled, one changed 80 ms before is settled.
    if (S_ISREG(st.st_mode) && stamp.ctime_ns + SETTLED_NS >= now_ns) {
      stamp.settled = false;
      _digest(path.native(), stamp);
    }
  }
  into[path.native()] = stamp;
}

// Every entry of `dir`, and with `recursive` of every real folder below it.
void _look_into(const fs::path& dir, bool recursive, int64_t now_ns,
                std::map<std::string, EntryStamp>& into) {
  DirListing listing = list_directory(dir);
  for (const std::string& name : listing.files) _stamp(dir / name, now_ns, into);
  for (const std::string& name : listing.dir_links) _stamp(dir / name, now_ns, into);
  for (const std::string& name : listing.dirs) {
    _stamp(dir / name, now_ns, into);
    if (recursive) _look_into(dir / name, true, now_ns, into);
  }
}

int64_t _now_ns() {
  // File times are wall-clock times, so the steady clock used for the waiting could not be
  // compared with them.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return _ns(now);
}

// Whether the entry `path` is as the last look saw it (`before`); `now` is
// what this look saw.
bool _unchanged(const std::string& path, const EntryStamp& before, EntryStamp& now) {
  if (before.folder != now.folder || before.ino != now.ino || before.size != now.size ||
      before.mtime_ns != now.mtime_ns || before.ctime_ns != now.ctime_ns)
    return false;
  // Equal times prove nothing for an unsettled stamp, so the bytes decide. By this look the file
  // has often settled and has no digest yet, so it is computed here.
  if (before.settled) return true;
  if (!before.digested) return false;
  if (!now.digested) _digest(path, now);
  return now.digested && now.digest == before.digest;
}

// One look at every watched folder, compared with the last one.
std::vector<WatchEvent> _look(FileWatch& watch) {
  // Taken before any entry is examined, so a file written during a long look still counts as
  // unsettled.
  int64_t now_ns = _now_ns();
  std::map<std::string, EntryStamp> now;
  for (const auto& [wd, folder] : watch.folders)
    _look_into(fs::path(folder.path), folder.recursive, now_ns, now);
  std::vector<WatchEvent> events;
  // Walks two maps sorted by path side by side. With a and c seen before and b and c now, a is
  // reported as gone, b as new, and c is compared.
  auto old = watch.seen.begin();
  for (auto& [path, stamp] : now) {
    for (; old != watch.seen.end() && old->first < path; ++old)
      events.push_back({old->first, false});
    if (old != watch.seen.end() && old->first == path) {
      if (!_unchanged(path, old->second, stamp)) events.push_back({path, false});
      ++old;
    } else {
      events.push_back({path, false});
    }
  }
  for (; old != watch.seen.end(); ++old) events.push_back({old->first, false});
  watch.seen = std::move(now);
  return events;
}

std::vector<WatchEvent> _read_by_looking(FileWatch& watch, int timeout_ms) {
  Clock::time_point now = Clock::now();
  // A time-out of 0 looks regardless of the schedule and returns even with no events; otherwise a
  // look happens at once only when it is overdue.
  if (timeout_ms == 0 || now >= watch.next_look) {
    watch.next_look = now + std::chrono::milliseconds(watch.poll_ms);
    std::vector<WatchEvent> events = _look(watch);
    if (!events.empty() || timeout_ms == 0) return events;
  }
  Clock::time_point until =
      timeout_ms < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Clock::time_point next = std::min(until, watch.next_look);
    // The cast rounds down, so without the added millisecond a remainder of 0.4 ms would give a
    // wait of 0 and a busy loop.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    struct pollfd pfd = {watch.wake_fd, POLLIN, 0};
    // Without a wake descriptor, poll on zero entries is a plain sleep. The descriptor is not read
    // here, so it stays readable until its owner drains it.
    if (::poll(&pfd, watch.wake_fd >= 0 ? 1 : 0, static_cast<int>(wait)) > 0) return {};
    now = Clock::now();
    if (now >= watch.next_look) {
      watch.next_look = now + std::chrono::milliseconds(watch.poll_ms);
      std::vector<WatchEvent> events = _look(watch);
      if (!events.empty()) return events;
    }
    if (now >= until) return {};
  }
}

}  // namespace

FileWatch open_polling_watch(int interval_ms) {
  FileWatch watch;
  // At least 1, because 0 would select inotify.
  watch.poll_ms = std::max(interval_ms, 1);
  watch.next_look = Clock::now() + std::chrono::milliseconds(watch.poll_ms);
  return watch;
}

FileWatch open_file_watch() {
  FileWatch watch;
  // Non-blocking, because read_watch_events reads until nothing is left and would otherwise hang
  // on its last read.
  watch.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch.fd < 0) throw std::system_error(errno, std::generic_category(), "inotify");
  return watch;
}

void close_file_watch(FileWatch& watch) {
  if (watch.fd >= 0) ::close(watch.fd);
  watch.fd = -1;
  watch.folders.clear();
}

int watch_folder(FileWatch& watch, const fs::path& dir, bool recursive) {
  if (watch.poll_ms) {
    for (auto& [wd, folder] : watch.folders)
      if (fs::path(folder.path) == dir) {
        folder.recursive = folder.recursive || recursive;
        return wd;
      }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return -1;
    // What is there now is the state later looks are compared with.
    _look_into(dir, recursive, _now_ns(), watch.seen);
    int wd = watch.next_wd++;
    watch.folders.emplace(wd, WatchedFolder{dir.native(), recursive});
    return wd;
  }
  // The watch is added before the folder is listed, so a subfolder created in between shows up in
  // the listing, in an event, or in both. The kernel returns the same descriptor for a folder
  // already watched.
  int wd = ::inotify_add_watch(watch.fd, dir.c_str(), WATCH_MASK);
  if (wd < 0) {
    if (errno == ENOSPC) watch.limit_reached = true;
    return -1;
  }
  auto [it, inserted] = watch.folders.try_emplace(wd, WatchedFolder{dir.native(), recursive});
  // Recursion is only ever switched on: a later non-recursive request does not narrow an earlier
  // one.
  if (!inserted) it->second.recursive = it->second.recursive || recursive;
  if (recursive) {
    DirListing listing = list_directory(dir);
    for (const std::string& name : listing.dirs) watch_folder(watch, dir / name, true);
  }
  return wd;
}

void unwatch_folder(FileWatch& watch, int wd) {
  auto it = watch.folders.find(wd);
  if (it == watch.folders.end()) return;
  fs::path dir(it->second.path);
  watch.folders.erase(it);
  if (!watch.poll_ms) {
    ::inotify_rm_watch(watch.fd, wd);
    return;
  }
  // Its entries are no longer looked at: forgotten, not reported gone.
  std::string prefix = dir.native() + "/";
  // Only direct entries go: for "/s", "/s/a.md" is erased while "/s/b/c.md" stays, since folders
  // below keep their own watches.
  for (auto e = watch.seen.lower_bound(prefix);
       e != watch.seen.end() && e->first.compare(0, prefix.size(), prefix) == 0;) {
    if (e->first.find('/', prefix.size()) == std::string::npos)
      e = watch.seen.erase(e);
    else
      ++e;
  }
}

std::vector<WatchEvent> read_watch_events(FileWatch& watch, int timeout_ms) {
  if (watch.poll_ms) return _read_by_looking(watch, timeout_ms);
  std::vector<WatchEvent> events;
  struct pollfd pfd[2] = {{watch.fd, POLLIN, 0}, {watch.wake_fd, POLLIN, 0}};
  int ready = ::poll(pfd, watch.wake_fd >= 0 ? 2 : 1, timeout_ms);
  // A wake-up alone, a time-out and a failed poll all return no events; waiting events are still
  // read when both descriptors are ready.
  if (ready <= 0 || !(pfd[0].revents & POLLIN)) return events;

  alignas(struct inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(watch.fd, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      // Records vary in size: `len` counts the name with its padding, and is 0 when there is none.
      p += sizeof(struct inotify_event) + e->len;
      // Must precede the folder lookup: an overflow record carries descriptor -1, which matches no
      // folder.
      if (e->mask & IN_Q_OVERFLOW) {
        events.push_back({{}, true});
        continue;
      }
      auto it = watch.folders.find(e->wd);
      if (it == watch.folders.end()) continue;
      // The kernel's last word on a watch it has dropped, for instance because the folder was
      // deleted.
      if (e->mask & IN_IGNORED) {
        watch.folders.erase(it);
        continue;
      }
      WatchedFolder folder = it->second;
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Reported as a change of the folder's entry by its parent's watch.
        continue;
      }
      fs::path path = e->len ? fs::path(folder.path) / e->name : fs::path(folder.path);
      if (e->mask & IN_ISDIR) {
        // Renaming folder a to b forgets the watches under a first; the IN_MOVED_TO event then
        // adds them again under b if the parent is recursive.
        if (e->mask & (IN_MOVED_FROM | IN_DELETE)) _forget_below(watch, path);
        if (folder.recursive && (e->mask & (IN_CREATE | IN_MOVED_TO)))
          watch_folder(watch, path, true);
      }
      events.push_back({std::move(path), false});
    }
  }
  return events;
}

}  // namespace ustel
