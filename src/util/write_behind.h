// Appending to a file on a thread of its own: the caller fills buffers and
// hands them over, and waits only while a few are already waiting. The
// thread pays for the copies into the page cache and for starting the
// writes to disk, which would otherwise hold up whoever produces the bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/text_file.h"

namespace ustel {

struct WriteBehind {
  PendingFile* file = nullptr;
  size_t depth = 0;  // buffers that may wait before hand_over waits
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::vector<std::string> spare;  // written buffers, kept for their room
  bool closing = false;
  std::exception_ptr error;  // the first failed write; later buffers are dropped
  std::thread thread;

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind();  // waits for the thread
};

// Starts the thread that appends handed-over buffers to `file`.
void start_write_behind(WriteBehind& writer, PendingFile& file, size_t depth);

// An empty buffer, with the room of one already written when there is one.
std::string spare_buffer(WriteBehind& writer);

// Queues `bytes` to be appended after everything handed over before.
void hand_over(WriteBehind& writer, std::string&& bytes);

// Waits until every buffer is appended and stops the thread. Returns the
// first failure, or nullptr.
std::exception_ptr finish_write_behind(WriteBehind& writer);

}  // namespace ustel
