// Watching folders for changes with inotify: which entries were created,
// written, removed or renamed. Knows nothing of what the files mean.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace ustel {

struct WatchedFolder {
  std::filesystem::path path;
  bool recursive = false;
};

struct FileWatch {
  int fd = -1;
  std::unordered_map<int, WatchedFolder> folders;  // by watch descriptor
  bool limit_reached = false;  // a folder could not be watched (see max_user_watches)
  int wake_fd = -1;            // when readable, read_watch_events returns at once (-1: none)
};

struct WatchEvent {
  std::filesystem::path path;  // the entry that changed; empty when `overflow`
  bool overflow = false;       // events were lost: everything may have changed
};

// Throws std::system_error when inotify is not available.
FileWatch open_file_watch();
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
// the time-out).
std::vector<WatchEvent> read_watch_events(FileWatch& watch, int timeout_ms);

}  // namespace ustel
