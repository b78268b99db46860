/*
 * Passes byte buffers from a producer to one writing thread and back for reuse. One mutex guards
 * both lists, the closing flag and the error; one condition variable serves the thread's wait for
 * work and the producer's wait for room. Closing ends the thread only once the queue is empty.
 */
#include "util/write_behind.h"

#include <utility>

namespace ustel {

namespace {

void _write_loop(WriteBehind& w) {
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.changed.wait(lock, [&] { return w.closing || !w.waiting.empty(); });
    if (w.waiting.empty()) return;  // closing, and nothing left
    std::string bytes = std::move(w.waiting.front());
    w.waiting.pop_front();
    bool failed = w.error != nullptr;
    // The append runs unlocked, so the producer can go on queuing; this buffer has left the queue
    // and no longer counts toward the depth.
    lock.unlock();
    std::exception_ptr error;
    if (!failed) {
      try {
        append_to_file(*w.file, bytes);
      } catch (...) {
        error = std::current_exception();
      }
    }
    bytes.clear();
    lock.lock();
    if (error && !w.error) w.error = error;
    w.spare.push_back(std::move(bytes));
    w.changed.notify_all();
  }
}

}  // namespace

WriteBehind::~WriteBehind() { finish_write_behind(*this); }

void start_write_behind(WriteBehind& writer, PendingFile& file, size_t depth) {
  writer.file = &file;
  writer.depth = depth ? depth : 1;
  writer.thread = std::thread(_write_loop, std::ref(writer));
}

std::string spare_buffer(WriteBehind& writer) {
  std::lock_guard<std::mutex> lock(writer.mutex);
  if (writer.spare.empty()) return {};
  std::string bytes = std::move(writer.spare.back());
  writer.spare.pop_back();
  return bytes;
}

void hand_over(WriteBehind& writer, std::string&& bytes) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&] { return writer.waiting.size() < writer.depth; });
  writer.waiting.push_back(std::move(bytes));
  writer.changed.notify_all();
}

std::exception_ptr finish_write_behind(WriteBehind& writer) {
  // A repeated call, such as the destructor's after an explicit finish, skips the join and returns
  // the same error.
  if (writer.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(writer.mutex);
      writer.closing = true;
      writer.changed.notify_all();
    }
    writer.thread.join();
  }
  return writer.error;
}

}  // namespace ustel
