/*
 * Feeds one detached thread from two sources under a single mutex: the queued buffers of
 * registered WriteBehinds, and a one-place slot for the latest set of files. The thread takes a
 * job with the lock held, releases it for the disk work, then retakes it to record the outcome.
 * One condition variable serves the thread and its waiters alike, so every notification goes to
 * all.
 */
#include "util/background_writer.h"

#include <algorithm>

#include "util/console.h"

namespace ustel {

namespace {

WriteBehind* _with_buffers(BackgroundWriter& w) {
  for (WriteBehind* appends : w.appending)
    if (!appends->waiting.empty()) return appends;
  return nullptr;
}

// Appends one buffer of `appends`; called and returns with the lock held.
void _append_one(BackgroundWriter& w, WriteBehind& appends, std::unique_lock<std::mutex>& lock) {
  // The buffer leaves the queue before it is written, so until the lock is retaken only busy shows
  // that the file is still incomplete.
  std::string bytes = std::move(appends.waiting.front());
  appends.waiting.pop_front();
  appends.busy = true;
  // After a failure later buffers are still taken, just not written, so that hand_over does not
  // block forever on a full queue.
  bool failed = appends.error != nullptr;
  lock.unlock();
  std::exception_ptr error;
  if (!failed) {
    try {
      append_to_file(*appends.file, bytes);
    } catch (...) {
      error = std::current_exception();
    }
  }
  bytes.clear();
  lock.lock();
  if (error && !appends.error) appends.error = error;
  appends.spare.push_back(std::move(bytes));
  appends.busy = false;
  w.changed.notify_all();
}

// Writes the latest version posted; called and returns with the lock held.
void _save_latest(BackgroundWriter& w, std::unique_lock<std::mutex>& lock) {
  FilesToWrite files = std::move(*w.next);
  w.next.reset();
  w.writing = true;
  // Copied under the lock, since start_background_writer may replace it during the write.
  WrittenCallback on_written = w.on_written;
  lock.unlock();
  std::optional<std::string> error;
  for (const auto& [path, file] : files.files) {
    try {
      write_pieced_file_atomic(path, *file);
    } catch (const std::exception& e) {
      if (!error) error = e.what();
    }
  }
  if (!error && !files.written_line.empty()) print_line(files.written_line);
  long number = files.number;
  files = FilesToWrite{};  // the pieces are let go before anyone hears the write is done
  // Runs unlocked, so it may post another version, but writing is still true: calling
  // wait_until_written from here would never return.
  if (on_written) on_written(number, error ? &*error : nullptr);
  lock.lock();
  w.writing = false;
  w.changed.notify_all();
}

void _run(BackgroundWriter& w) {
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.changed.wait(lock, [&] { return w.next.has_value() || _with_buffers(w); });
    if (WriteBehind* appends = _with_buffers(w))
      _append_one(w, *appends, lock);
    else
      _save_latest(w, lock);
  }
}

}  // namespace

BackgroundWriter& background_writer() {
  static BackgroundWriter& writer = []() -> BackgroundWriter& {
    // Never deleted: the detached thread may still be using it while statics are destroyed at
    // exit.
    auto* w = new BackgroundWriter;
    w->thread = std::thread([w] { _run(*w); });
    w->thread.detach();
    return *w;
  }();
  return writer;
}

BackgroundWriter& start_background_writer(WrittenCallback on_written) {
  BackgroundWriter& writer = background_writer();
  std::lock_guard<std::mutex> lock(writer.mutex);
  writer.on_written = std::move(on_written);
  return writer;
}

void post_files(BackgroundWriter& writer, FilesToWrite files) {
  {
    std::lock_guard<std::mutex> lock(writer.mutex);
    // If 5 and then 6 are posted while 4 is being written, 6 overwrites 5, which is neither
    // written nor reported.
    writer.next = std::move(files);
  }
  writer.changed.notify_all();
}

void wait_until_written(BackgroundWriter& writer) {
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&] { return !writer.next && !writer.writing; });
}

// The error is discarded here; a caller that needs it must call finish_write_behind itself.
WriteBehind::~WriteBehind() { finish_write_behind(*this); }

void start_write_behind(WriteBehind& appends, AtomicFile& file, size_t depth) {
  BackgroundWriter& writer = background_writer();
  std::lock_guard<std::mutex> lock(writer.mutex);
  appends.writer = &writer;
  appends.file = &file;
  // With a depth of 0, hand_over would wait for a size below 0 and never return.
  appends.depth = depth ? depth : 1;
  writer.appending.push_back(&appends);
}

std::string spare_buffer(WriteBehind& appends) {
  if (!appends.writer) return {};
  std::lock_guard<std::mutex> lock(appends.writer->mutex);
  if (appends.spare.empty()) return {};
  std::string bytes = std::move(appends.spare.back());
  appends.spare.pop_back();
  return bytes;
}

void hand_over(WriteBehind& appends, std::string&& bytes) {
  BackgroundWriter& writer = *appends.writer;
  std::unique_lock<std::mutex> lock(writer.mutex);
  // With a depth of 2, two buffers can wait while a third is being written, since that one has
  // left the queue.
  writer.changed.wait(lock, [&] { return appends.waiting.size() < appends.depth; });
  appends.waiting.push_back(std::move(bytes));
  writer.changed.notify_all();
}

std::exception_ptr finish_write_behind(WriteBehind& appends) {
  if (!appends.writer) return appends.error;
  BackgroundWriter& writer = *appends.writer;
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&] { return appends.waiting.empty() && !appends.busy; });
  auto& list = writer.appending;
  list.erase(std::remove(list.begin(), list.end(), &appends), list.end());
  // The writer's thread no longer looks at it.
  appends.writer = nullptr;
  return appends.error;
}

}  // namespace ustel
