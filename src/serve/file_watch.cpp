#include "serve/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/dir_listing.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// A folder moved or removed: its watches (and those below it) would report
// under a path that no longer holds it.
void _forget_below(FileWatch& watch, const fs::path& dir) {
  std::string prefix = dir.native() + "/";
  for (auto it = watch.folders.begin(); it != watch.folders.end();) {
    const std::string& p = it->second.path.native();
    if (p == dir.native() || p.compare(0, prefix.size(), prefix) == 0) {
      ::inotify_rm_watch(watch.fd, it->first);
      it = watch.folders.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

FileWatch open_file_watch() {
  FileWatch watch;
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
  int wd = ::inotify_add_watch(watch.fd, dir.c_str(), WATCH_MASK);
  if (wd < 0) {
    if (errno == ENOSPC) watch.limit_reached = true;
    return -1;
  }
  auto [it, inserted] = watch.folders.try_emplace(wd, WatchedFolder{dir, recursive});
  if (!inserted) it->second.recursive = it->second.recursive || recursive;
  if (recursive) {
    DirListing listing = list_directory(dir);
    for (const std::string& name : listing.dirs) watch_folder(watch, dir / name, true);
  }
  return wd;
}

void unwatch_folder(FileWatch& watch, int wd) {
  if (watch.folders.erase(wd)) ::inotify_rm_watch(watch.fd, wd);
}

std::vector<WatchEvent> read_watch_events(FileWatch& watch, int timeout_ms) {
  std::vector<WatchEvent> events;
  struct pollfd pfd[2] = {{watch.fd, POLLIN, 0}, {watch.wake_fd, POLLIN, 0}};
  int ready = ::poll(pfd, watch.wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (ready <= 0 || !(pfd[0].revents & POLLIN)) return events;

  alignas(struct inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(watch.fd, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        events.push_back({{}, true});
        continue;
      }
      auto it = watch.folders.find(e->wd);
      if (it == watch.folders.end()) continue;
      if (e->mask & IN_IGNORED) {
        watch.folders.erase(it);
        continue;
      }
      WatchedFolder folder = it->second;
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Reported as a change of the folder's entry by its parent's watch.
        continue;
      }
      fs::path path = e->len ? folder.path / e->name : folder.path;
      if (e->mask & IN_ISDIR) {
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
