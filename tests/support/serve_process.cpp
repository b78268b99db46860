/*
 * Forks the ustel binary as `ustel serve` and reads its two output pipes only while a test waits,
 * in wait_for_output and stop_serve, both through _read_some. Events travel the other way:
 * listen_events starts a thread that holds the HTTP request and pushes parsed events into the
 * EventStream, sharing it with the test under its mutex and signalling `arrived`. A test calls
 * start_serve first, since listen_events needs its port. The EventStream destructor joins that
 * thread, so the server should be stopped before the stream is destroyed.
 */
#include "support/serve_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace ustel::test {

namespace {

constexpr int LIMIT_MS = 60000;  // only for a broken build: waits end on output

// Reads what is available on both pipes, waiting up to `timeout_ms`; false
// when both are closed.
bool _read_some(ServeProcess& p, int timeout_ms) {
  // poll skips negative descriptors, so a pipe that has already ended can keep its place in the
  // array.
  pollfd fds[2] = {{p.out_fd, POLLIN, 0}, {p.err_fd, POLLIN, 0}};
  if (p.out_fd < 0 && p.err_fd < 0) return false;
  // A timeout or an interrupted poll is not an end: the caller decides whether to go on.
  if (::poll(fds, 2, timeout_ms) <= 0) return true;
  char buf[65536];
  for (int k = 0; k < 2; ++k) {
    if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
    // A reference into `p`, so that the -1 stored at the end of a pipe is seen by the next call.
    int& fd = k == 0 ? p.out_fd : p.err_fd;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
    } else {
      (k == 0 ? p.out : p.err).append(buf, static_cast<size_t>(n));
    }
  }
  return true;
}

}  // namespace

ServeProcess start_serve(const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");
  ServeProcess p;
  p.pid = ::fork();
  if (p.pid < 0) throw std::runtime_error("fork failed");
  if (p.pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // Descriptors 1 and 2 now hold the write ends; the originals would only be extra copies.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.home) ::setenv("HOME", options.home->c_str(), 1);
    std::vector<std::string> copy = {USTEL_BINARY, "serve"};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(USTEL_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With the parent's write ends closed, the child's exit brings end of file on both pipes.
  p.out_fd = out_pipe[0];
  p.err_fd = err_pipe[0];
  if (wait_for_output(p, "(press Ctrl+C to stop)\n")) {
    static const std::regex ADDRESS_RE(R"(Serving at http://[^ ]*:(\d+)/ )");
    std::smatch m;
    if (std::regex_search(p.out, m, ADDRESS_RE)) p.port = std::stoi(m[1]);
  }
  return p;
}

bool wait_for_output(ServeProcess& p, const std::string& text, size_t from) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LIMIT_MS);
  while (p.out.find(text, from) == std::string::npos) {
    // Polling in steps of a second lets the deadline be checked while the process is silent.
    if (std::chrono::steady_clock::now() > until || !_read_some(p, 1000)) return false;
    if (p.out_fd < 0) return p.out.find(text, from) != std::string::npos;
  }
  return true;
}

int stop_serve(ServeProcess& p, int signal) {
  if (p.pid < 0) return -1;
  ::kill(p.pid, signal);
  // Drained before waitpid, because a child blocked on a full pipe could not exit.
  while (_read_some(p, 1000)) {
  }
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  p.pid = -1;
  // A child killed by signal 15 gives 143, as in a shell.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

EventStream::~EventStream() {
  if (thread.joinable()) thread.join();
}

std::unique_ptr<EventStream> listen_events(int port) {
  auto stream = std::make_unique<EventStream>();
  // The unique_ptr moves to the caller, but the object it owns keeps this address.
  EventStream* s = stream.get();
  stream->thread = std::thread([s, port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    std::string pending;
    client.Get("/__ustel__/events", [&](const char* data, size_t n) {
      // A chunk may end in the middle of an event; the unfinished tail stays in `pending` for the
      // next one.
      pending.append(data, n);
      std::lock_guard lock(s->mutex);
      s->connected = true;
      // Events end with an empty line; comments and the retry field are skipped.
      for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
        std::string block = pending.substr(0, end);
        pending.erase(0, end + 2);
        ServerEvent event;
        bool any = false;
        size_t at = 0;
        while (at <= block.size()) {
          size_t nl = block.find('\n', at);
          std::string line =
              block.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
          if (line.rfind("event: ", 0) == 0) {
            event.name = line.substr(7);
            any = true;
          } else if (line.rfind("data: ", 0) == 0) {
            // Lines "data: a" and "data: b" of one event give "a\nb".
            event.data += (event.data.empty() ? "" : "\n") + line.substr(6);
          }
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
        if (any) s->events.push_back(event);
      }
      s->arrived.notify_all();
      return true;
    });
    std::lock_guard lock(s->mutex);
    // Also set when the connection fails, so waiters do not sit out the whole limit.
    s->ended = true;
    s->arrived.notify_all();
  });
  std::unique_lock lock(s->mutex);
  s->arrived.wait_for(lock, std::chrono::milliseconds(LIMIT_MS),
                      [s] { return s->connected || s->ended; });
  return stream;
}

bool wait_for_events(EventStream& stream, size_t count) {
  std::unique_lock lock(stream.mutex);
  return stream.arrived.wait_for(lock, std::chrono::milliseconds(LIMIT_MS), [&] {
    return stream.events.size() >= count || stream.ended;
  }) && stream.events.size() >= count;
}

size_t event_count(EventStream& stream) {
  std::lock_guard lock(stream.mutex);
  return stream.events.size();
}

ServerEvent event_at(EventStream& stream, size_t index) {
  std::lock_guard lock(stream.mutex);
  if (stream.events.empty()) return {};
  return stream.events[std::min(index, stream.events.size() - 1)];
}

}  // namespace ustel::test
