// Saving generated files on a thread of their own, so that a long write
// does not hold up whoever made them. Only the latest version posted is
// written: versions posted while a write runs are merged into one more write
// after it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/pieced_file.h"

namespace ustel {

// One version of the files, with the number of the build that made them.
struct FilesToWrite {
  long number = 0;
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<const PiecedFile>>> files;
  std::string written_line;  // printed once every file is in place, if not empty
};

// Told on the writer's thread after each write: the version's number, and
// what went wrong (nullptr when every file was written).
using WrittenCallback = std::function<void(long number, const std::string* error)>;

struct BackgroundWriter {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FilesToWrite> next;  // posted, not yet taken
  bool writing = false;
  WrittenCallback on_written;
  std::thread thread;
};

// Starts the writer's thread; the writer lives until the process ends.
BackgroundWriter& start_background_writer(WrittenCallback on_written);

// Hands over the latest version; an earlier one not yet taken is dropped.
void post_files(BackgroundWriter& writer, FilesToWrite files);

// Waits until everything posted is on disk (or has failed).
void wait_until_written(BackgroundWriter& writer);

}  // namespace ustel
