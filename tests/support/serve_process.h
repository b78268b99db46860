// Running `ustel serve` in the background for end-to-end tests: its output
// read as it comes, its address, its live-reload event stream, and stopping it
// with a signal. Waits end on output or events, with a generous limit only so
// that a broken build fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace ustel::test {

struct ServeProcess {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string out;  // standard output read so far
  std::string err;
  int port = 0;  // from the "Serving at" line
};

// Starts `ustel serve args...` and waits for its "Serving at" line (or its
// end: then pid is -1 and `status` of stop_serve reports the exit).
ServeProcess start_serve(const std::vector<std::string>& args, const RunOptions& options = {});

// Reads output until standard output holds `text` after `from`; false when
// the process ended first.
bool wait_for_output(ServeProcess& p, const std::string& text, size_t from = 0);

// Sends `signal`, reads the rest of the output and returns the exit status.
int stop_serve(ServeProcess& p, int signal);

struct ServerEvent {
  std::string name;
  std::string data;
};

// The event stream of a running serve, read on its own thread.
struct EventStream {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ServerEvent> events;
  bool connected = false;
  bool ended = false;
  std::thread thread;
  ~EventStream();
};

// Connects to /__ustel__/events and returns once the stream is open.
std::unique_ptr<EventStream> listen_events(int port);

// Waits until at least `count` events arrived; false when the stream ended
// or the limit passed first.
bool wait_for_events(EventStream& stream, size_t count);

// The number of events so far, and a copy of one (the last when `index` is
// past the end), read under the stream's lock.
size_t event_count(EventStream& stream);
ServerEvent event_at(EventStream& stream, size_t index = SIZE_MAX);

}  // namespace ustel::test
