// Watching folders for changes with inotify, or by looking at them again
// and again where inotify sees nothing: which entries were created, written,
// removed or renamed. Knows nothing of what the files mean.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ustel {

struct WatchedFolder {
  // Its path's text: a large site has tens of thousands of folders, and a
  // path object keeps each of its components besides.
  std::string path;
  bool recursive = false;
};

// What a look at an entry found, to tell a changed entry from the same.
struct EntryStamp {
  bool folder = false;
  uint64_t ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  // A file changed within the file system's clock tick of a look may change
  // again with the same times: the next look compares its bytes' digest
  // (a file too large to digest each time is then taken as changed).
  bool settled = true;
  bool digested = false;
  uint64_t digest = 0;
};

struct FileWatch {
  int fd = -1;
  std::unordered_map<int, WatchedFolder> folders;  // by watch descriptor
  bool limit_reached = false;  // a folder could not be watched (see max_user_watches)
  int wake_fd = -1;            // when readable, read_watch_events returns at once (-1: none)
  // Looking instead of inotify: every `poll_ms` the watched folders are
  // listed again and compared with what the last look saw.
  int poll_ms = 0;  // 0: inotify
  int next_wd = 1;
  std::map<std::string, EntryStamp> seen;  // by path, every entry of the watched folders
  std::chrono::steady_clock::time_point next_look;
};

struct WatchEvent {
  std::filesystem::path path;  // the entry that changed; empty when `overflow`
  bool overflow = false;       // events were lost: everything may have changed
};

// Throws std::system_error when inotify is not available.
FileWatch open_file_watch();

// A watch that looks at the folders every `interval_ms` instead, for file
// systems where inotify hears nothing (network shares, some containers).
FileWatch open_polling_watch(int interval_ms);
void close_file_watch(FileWatch& watch);

// Watches `dir` for changes to its entries; with `recursive`, every real
// folder below it too (links to folders are not followed), including folders
// that appear later. Returns the watch descriptor (one folder has one, however
// often it is watched), or -1 when `dir` could not be watched.
int watch_folder(FileWatch& watch, const std::filesystem::path& dir, bool recursive);

// Stops watching the folder of descriptor `wd` (not the folders below it).
void unwatch_folder(FileWatch& watch, int wd);

// Waits up to `timeout_ms` (-1: without limit) for changes, or until
// `wake_fd` is readable, and returns the events then available (none after
// the time-out). A polling watch looks at once when `timeout_ms` is 0.
std::vector<WatchEvent> read_watch_events(FileWatch& watch, int timeout_ms);

}  // namespace ustel
