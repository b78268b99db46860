// The one thread that writes files for the process, so that a long write
// does not hold up whoever made the bytes. It takes two kinds of job:
// - ordered appends to a file being made (WriteBehind): the caller fills
//   buffers and hands them over, and waits only while a few are already
//   waiting; the thread pays for the copies into the page cache and for
//   starting the writes to disk;
// - saves of whole files where only the latest version counts (post_files):
//   versions posted while a write runs are merged into one more write after
//   it.
// Waiting appends go first: someone may be waiting for room.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/atomic_file.h"
#include "util/pieced_file.h"

namespace ustel {

// One version of the files, with the number of the build that made them.
struct FilesToWrite {
  long number = 0;
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<const PiecedFile>>> files;
  std::string written_line;  // printed once every file is in place, if not empty
};

// Told on the writer's thread after each save: the version's number, and
// what went wrong (nullptr when every file was written).
using WrittenCallback = std::function<void(long number, const std::string* error)>;

struct WriteBehind;

struct BackgroundWriter {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WriteBehind*> appending;  // files with buffers to append, in start order
  std::optional<FilesToWrite> next;     // posted, not yet taken
  bool writing = false;
  WrittenCallback on_written;
  std::thread thread;
};

// The process's writer, its thread started on first use; it lives until the
// process ends.
BackgroundWriter& background_writer();

// The process's writer, telling `on_written` about every save from now on.
BackgroundWriter& start_background_writer(WrittenCallback on_written);

// Hands over the latest version; an earlier one not yet taken is dropped.
void post_files(BackgroundWriter& writer, FilesToWrite files);

// Waits until every version posted is on disk (or has failed).
void wait_until_written(BackgroundWriter& writer);

// Appending to one file on the writer's thread. Its fields are guarded by
// the writer's mutex.
struct WriteBehind {
  BackgroundWriter* writer = nullptr;
  AtomicFile* file = nullptr;
  size_t depth = 0;  // buffers that may wait before hand_over waits
  std::deque<std::string> waiting;
  std::vector<std::string> spare;  // written buffers, kept for their room
  bool busy = false;               // the thread is appending one of them
  std::exception_ptr error;        // the first failed write; later buffers are dropped

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind();  // waits for the buffers handed over
};

// Has the writer's thread append handed-over buffers to `file`.
void start_write_behind(WriteBehind& appends, AtomicFile& file, size_t depth);

// An empty buffer, with the room of one already written when there is one.
std::string spare_buffer(WriteBehind& appends);

// Queues `bytes` to be appended after everything handed over before.
void hand_over(WriteBehind& appends, std::string&& bytes);

// Waits until every buffer is appended. Returns the first failure, or
// nullptr.
std::exception_ptr finish_write_behind(WriteBehind& appends);

}  // namespace ustel
