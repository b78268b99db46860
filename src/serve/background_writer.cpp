/*
 * Runs a detached thread that takes the newest version from a one-place slot, writes its files
 * with the mutex released, and reports the outcome. The mutex guards `next` and `writing`. One
 * condition variable serves both directions: it wakes the thread after a post and the waiters
 * after a write.
 */
#include "serve/background_writer.h"

#include <exception>

#include "util/console.h"

namespace ustel {

namespace {

void _run(BackgroundWriter& writer) {
  for (;;) {
    FilesToWrite files;
    {
      std::unique_lock lock(writer.mutex);
      writer.changed.wait(lock, [&] { return writer.next.has_value(); });
      files = std::move(*writer.next);
      writer.next.reset();
      // Set under the lock that empties `next`, so wait_until_written cannot find both clear while
      // a version is in hand.
      writer.writing = true;
    }
    std::optional<std::string> error;
    for (const auto& [path, file] : files.files) {
      try {
        write_pieced_file_atomic(path, *file);
      } catch (const std::exception& e) {
        // Only the first failure is reported; the remaining files are still tried.
        if (!error) error = e.what();
      }
    }
    if (!error && !files.written_line.empty()) print_line(files.written_line);
    long number = files.number;
    files = FilesToWrite{};  // the pieces are let go before anyone hears the write is done
    // `writing` is still true here, so waiters return only after the callback has.
    if (writer.on_written) writer.on_written(number, error ? &*error : nullptr);
    {
      std::lock_guard lock(writer.mutex);
      writer.writing = false;
    }
    writer.changed.notify_all();
  }
}

}  // namespace

BackgroundWriter& start_background_writer(WrittenCallback on_written) {
  auto* writer = new BackgroundWriter;
  writer->on_written = std::move(on_written);
  writer->thread = std::thread([writer] { _run(*writer); });
  writer->thread.detach();
  return *writer;
}

void post_files(BackgroundWriter& writer, FilesToWrite files) {
  {
    std::lock_guard lock(writer.mutex);
    writer.next = std::move(files);
  }
  writer.changed.notify_all();
}

void wait_until_written(BackgroundWriter& writer) {
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&] { return !writer.next && !writer.writing; });
}

}  // namespace ustel
