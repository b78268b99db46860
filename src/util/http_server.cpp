/*
 * Serves HTTP/1.x requests on one thread around an epoll loop, passing accepted requests to a
 * handler given at the start. listen_on opens the sockets and start_http_server hands them to the
 * loop, whose thread alone touches the connections from then on. Input gathers until a whole head
 * is there; the answer goes out from memory, a file descriptor or pieces, or stays open as a
 * chunked stream. broadcast queues text under a mutex and wakes the loop, which copies it to the
 * open streams. Each round of events ends by handling passed deadlines.
 */
#include "util/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ustel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t MAX_HEAD_BYTES = 16 * 1024;  // request line and header fields
constexpr size_t MAX_HEAD_LINES = 100;
constexpr auto IDLE_TIME = std::chrono::seconds(5);    // keep-alive between requests
constexpr auto WRITE_TIME = std::chrono::seconds(30);  // without any progress sending
constexpr auto DRAIN_TIME = milliseconds(500);         // reading what a closed request still sends
constexpr auto STREAM_PING = std::chrono::seconds(15);
constexpr size_t MAX_CONNECTIONS = 512;
constexpr size_t MAX_IDLE = 32;                    // keep-alive connections waiting for a request
constexpr size_t MAX_STREAM_BACKLOG = 256 * 1024;  // unsent bytes of a stream
constexpr size_t CHUNK = 64 * 1024;                // of a body, read and sent at a time
constexpr int BACKLOG = 128;

// A connection goes from reading to writing and back for as long as it is kept alive, or from
// writing to draining when the answer closes it. A stream leaves its state only by being closed.
enum class State { reading, writing, streaming, draining };

struct Connection {
  int fd = -1;
  State state = State::reading;
  bool idle = true;  // reading, and no byte of the next request yet
  std::string in;
  std::string out;
  // Bytes of `out` before this index are already sent; the rest waits for the socket to take it.
  size_t out_at = 0;
  std::shared_ptr<const PiecedFile> pieces;
  int file_fd = -1;
  // Next offset in the body source and the bytes still to fetch from it; what _refill has moved
  // into `out` no longer counts in `left`.
  uint64_t pos = 0, left = 0;
  bool close_after = false;
  // Serial of the last broadcast this stream has been given; only higher ones are sent to it.
  long serial = 0;
  // Its meaning follows the state: the end of the idle wait, of the time for a head, of a write
  // without progress, or of draining. Streams ignore it.
  Clock::time_point deadline;
  Clock::time_point since;  // when the connection came or went idle, for choosing whom to close
  uint32_t events = 0;      // registered with epoll
};

struct Broadcast {
  long serial;
  std::string text;
};

}  // namespace

struct HttpServer {
  int epoll_fd = -1;
  int wake_fd = -1;
  std::vector<int> listeners;
  HttpHandler handler;
  milliseconds head_time = HTTP_HEAD_TIME;
  std::unordered_map<int, Connection> connections;
  size_t streams = 0;
  std::mutex mutex;  // guards `queued`
  std::vector<Broadcast> queued;
  Clock::time_point next_ping;
};

namespace {

// `c.events` mirrors the mask held by epoll, so an unchanged mask costs no system call. _run reads
// it too, so a change of mask has to go through here.
void _set_events(HttpServer& s, Connection& c, uint32_t events) {
  if (c.events == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = c.fd;
  ::epoll_ctl(s.epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = events;
}

// Erasing the entry destroys the Connection, so a caller holding a reference to it must return
// without touching it again. This also closes a body file not yet sent to its end and keeps the
// stream count right.
void _close(HttpServer& s, int fd) {
  auto it = s.connections.find(fd);
  if (it == s.connections.end()) return;
  if (it->second.state == State::streaming) --s.streams;
  if (it->second.file_fd >= 0) ::close(it->second.file_fd);
  ::epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  s.connections.erase(it);
}

// One chunk of a chunked body: the size in hexadecimal, then the text, so 26 bytes are preceded by
// "1a". `text` must not be empty, because a chunk of size 0 ends the whole body.
std::string _chunk(std::string_view text) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", text.size());
  return size + std::string(text) + "\r\n";
}

// Closes the connection that waited longest among those in `state` and idle
// as given; false when there is none.
bool _close_oldest(HttpServer& s, State state, bool idle, int except = -1) {
  int oldest = -1;
  Clock::time_point when = Clock::time_point::max();
  for (auto& [fd, c] : s.connections)
    if (fd != except && c.state == state && c.idle == idle && c.since < when) {
      oldest = fd;
      when = c.since;
    }
  if (oldest < 0) return false;
  _close(s, oldest);
  return true;
}

void _go_idle(HttpServer& s, Connection& c) {
  c.state = State::reading;
  c.idle = true;
  c.since = Clock::now();
  c.deadline = c.since + IDLE_TIME;
  _set_events(s, c, EPOLLIN);
  // New connections that have sent nothing count as idle too. When the limit is passed the longest
  // waiting one is closed, but never `c`, which _on_writable still uses after this call.
  size_t idle = 0;
  for (auto& [fd, other] : s.connections)
    if (other.state == State::reading && other.idle) ++idle;
  if (idle > MAX_IDLE) _close_oldest(s, State::reading, true, c.fd);
}

void _start_answer(HttpServer& s, Connection& c, HttpAnswer answer, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                    http_reason_phrase(answer.status) + "\r\n";
  for (const HttpHeader& h : answer.headers) out += h.name + ": " + h.value + "\r\n";
  bool has_source = answer.pieces || answer.file_fd >= 0;
  uint64_t length = has_source ? answer.length : answer.body.size();
  // A stream has no known length, so it is sent chunked, with the handler's body as its first
  // chunk. A HEAD request for a stream takes the ordinary path below and is closed after the head.
  if (answer.stream && !head_only) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    out += _chunk(answer.body);
    c.out = std::move(out);
    c.out_at = 0;
    c.state = State::streaming;
    // Broadcasts up to this serial are taken as known to the client. With 7 here and 7 and 8
    // queued, _deliver sends only 8.
    c.serial = answer.stream_serial;
    ++s.streams;
    _set_events(s, c, EPOLLIN | EPOLLOUT);
    return;
  }
  if (answer.status != 304) out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (answer.close || answer.stream) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only && !has_source && answer.status != 304) out += answer.body;
  c.out = std::move(out);
  c.out_at = 0;
  c.close_after = answer.close || answer.stream;
  // The connection takes over the file descriptor here, and _on_writable or _close closes it
  // later. When no body is to be sent (HEAD or 304), the descriptor is closed at once in the other
  // branch, as nobody else would.
  if (!head_only && has_source && answer.status != 304) {
    c.pieces = std::move(answer.pieces);
    c.file_fd = answer.file_fd;
    c.pos = answer.first;
    c.left = answer.length;
  } else if (answer.file_fd >= 0) {
    ::close(answer.file_fd);
  }
  c.state = State::writing;
  c.deadline = Clock::now() + WRITE_TIME;
  _set_events(s, c, EPOLLOUT);
}

// A refusal always closes the connection, since what follows a refused request in the input may be
// a body or the rest of a bad head and cannot be read as a new request.
HttpAnswer _refusal(int status, std::string text) {
  HttpAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  a.body = std::move(text) + "\n";
  a.close = true;
  return a;
}

// A whole head is buffered: answer it.
void _answer(HttpServer& s, Connection& c, size_t head_length) {
  std::optional<ServerRequest> request =
      parse_request_head(std::string_view(c.in).substr(0, head_length));
  // What remains in `in` is the start of the next request, if the client sent one early;
  // _on_writable scans it when this answer has gone out.
  c.in.erase(0, head_length);
  if (!request) return _start_answer(s, c, _refusal(400, "Bad Request"), false);
  bool head_only = request->method == "HEAD";
  const std::string* length = header_value(*request, "Content-Length");
  // Body bytes would be taken for the next request head, so a request that announces a body is
  // refused. A single "Content-Length: 0" passes.
  if (header_count(*request, "Transfer-Encoding") > 0 || (length && *length != "0") ||
      header_count(*request, "Content-Length") > 1)
    return _start_answer(s, c, _refusal(413, "Request bodies are not accepted."), head_only);
  HttpAnswer answer;
  // The handler runs on the server thread, so other connections wait until it returns. An
  // exception that left the thread would end the process; caught here, it costs this one request a
  // 500.
  try {
    answer = s.handler(*request, s.streams);
  } catch (...) {
    answer = _refusal(500, "Internal Server Error");
  }
  const std::string* connection = header_value(*request, "Connection");
  std::string token = connection ? *connection : "";
  for (char& ch : token) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // HTTP/1.1 keeps the connection unless the client says "close"; HTTP/1.0 closes it unless the
  // client says "keep-alive".
  bool keep = request->minor_version >= 1 ? token.find("close") == std::string::npos
                                          : token.find("keep-alive") != std::string::npos;
  if (!keep) answer.close = true;
  _start_answer(s, c, std::move(answer), head_only);
}

// Looks for a whole head in what is buffered.
void _scan_head(HttpServer& s, Connection& c) {
  if (c.in.empty()) return;
  // The time for a head starts with its first byte and later bytes do not extend it, so a head
  // that trickles in still ends in the 408 of _expire.
  if (c.idle) {
    c.idle = false;
    c.since = Clock::now();
    c.deadline = c.since + s.head_time;
  }
  HeadEnd end = find_request_head(c.in, MAX_HEAD_BYTES, MAX_HEAD_LINES);
  if (end.scan == HeadScan::too_large) {
    c.in.clear();
    return _start_answer(s, c, _refusal(431, "Request Header Fields Too Large"), false);
  }
  if (end.scan == HeadScan::complete) _answer(s, c, end.length);
}

void _on_readable(HttpServer& s, Connection& c) {
  char buf[CHUNK];
  if (c.state == State::reading) {
    // Reads at most one byte past the limit: with 16384 bytes buffered, room is 1, and that byte
    // lets find_request_head report too_large. Room is never 0, for which recv would return 0 and
    // look like the client's end.
    size_t room = MAX_HEAD_BYTES + 1 - std::min(c.in.size(), MAX_HEAD_BYTES);
    ssize_t n = ::recv(c.fd, buf, std::min(room, sizeof buf), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return _close(s, c.fd);
    if (n < 0) return;
    c.in.append(buf, static_cast<size_t>(n));
    return _scan_head(s, c);
  }
  // A stream or a closing connection: anything the client sends is dropped;
  // its end closes the connection at once.
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return _close(s, c.fd);
}

// Fills `out` with the next part of the body; false when it cannot be read.
bool _refill(Connection& c) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(c.left, CHUNK));
  c.out.clear();
  c.out_at = 0;
  if (c.pieces) {
    try {
      send_range(*c.pieces, c.pos, want, [&](std::string_view part) {
        c.out.append(part);
        return true;
      });
    } catch (const std::exception&) {
      return false;  // a piece kept on disk could not be read back: the answer ends here
    }
  } else {
    c.out.resize(want);
    ssize_t n = ::pread(c.file_fd, c.out.data(), want, static_cast<off_t>(c.pos));
    c.out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (c.out.empty()) return false;  // the file shrank meanwhile
  c.pos += c.out.size();
  c.left -= c.out.size();
  return true;
}

void _on_writable(HttpServer& s, Connection& c) {
  for (;;) {
    while (c.out_at < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) return _close(s, c.fd);
      c.out_at += static_cast<size_t>(n);
      // Each accepted piece renews the time, so a slow client may take as long as it needs while
      // it keeps reading.
      if (c.state == State::writing) c.deadline = Clock::now() + WRITE_TIME;
    }
    c.out.clear();
    c.out_at = 0;
    // With nothing left to send, EPOLLOUT has to go: the socket stays writable and epoll_wait
    // would return at once, over and over.
    if (c.state == State::streaming) return _set_events(s, c, EPOLLIN);
    if (c.state != State::writing) return;
    if (c.left > 0) {
      // The head has already promised a length, so a body that falls short can only be shown to
      // the client by closing the connection.
      if (!_refill(c)) return _close(s, c.fd);
      continue;
    }
    c.pieces.reset();
    if (c.file_fd >= 0) ::close(c.file_fd);
    c.file_fd = -1;
    if (c.close_after) {
      // Closing with unread bytes would reset the connection and could lose
      // the answer: stop writing and read what comes for a moment.
      ::shutdown(c.fd, SHUT_WR);
      c.state = State::draining;
      c.deadline = Clock::now() + DRAIN_TIME;
      return _set_events(s, c, EPOLLIN);
    }
    _go_idle(s, c);
    // A request the client sent before this answer ended (pipelining).
    if (!c.in.empty()) _scan_head(s, c);
    return;
  }
}

void _accept(HttpServer& s, int listener) {
  // Accepts until accept4 fails, which on a non-blocking listener is when nobody is waiting. At
  // the limit, room is made by closing the oldest idle connection, else the oldest one still
  // sending its head; if all are busy with answers or streams, the new one is closed.
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (s.connections.size() >= MAX_CONNECTIONS && !_close_oldest(s, State::reading, true) &&
        !_close_oldest(s, State::reading, false)) {
      ::close(fd);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection& c = s.connections[fd];
    c.fd = fd;
    c.since = Clock::now();
    c.deadline = c.since + s.head_time;  // a connection must start its request soon
    c.idle = true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    c.events = EPOLLIN;
  }
}

void _deliver(HttpServer& s) {
  uint64_t count;
  // The signal is cleared before the queue is taken. In the other order, a broadcast arriving
  // between the two steps would lose its wake-up and its text would lie until the next one.
  while (::read(s.wake_fd, &count, sizeof count) > 0) {
  }
  std::vector<Broadcast> queued;
  {
    std::lock_guard lock(s.mutex);
    queued.swap(s.queued);
  }
  // Closing erases from the map being walked, so streams whose client has fallen too far behind
  // are collected first and closed after the loop.
  std::vector<int> overfull;
  for (auto& [fd, c] : s.connections) {
    if (c.state != State::streaming) continue;
    for (const Broadcast& b : queued)
      if (b.serial > c.serial) {
        c.out += _chunk(b.text);
        c.serial = b.serial;
      }
    if (c.out.size() - c.out_at > MAX_STREAM_BACKLOG)
      overfull.push_back(fd);
    else if (c.out_at < c.out.size())
      _set_events(s, c, EPOLLIN | EPOLLOUT);
  }
  for (int fd : overfull) _close(s, fd);
}

void _expire(HttpServer& s, Clock::time_point now) {
  std::vector<int> gone;
  std::vector<int> late;  // a request head not finished in time
  for (auto& [fd, c] : s.connections) {
    if (c.state == State::streaming || now < c.deadline) continue;
    // A client that began a request gets a 408; one that is idle, stalled in writing or draining
    // is closed without a word.
    if (c.state == State::reading && !c.idle)
      late.push_back(fd);
    else
      gone.push_back(fd);
  }
  for (int fd : gone) _close(s, fd);
  for (int fd : late) {
    Connection& c = s.connections[fd];
    c.in.clear();
    _start_answer(s, c, _refusal(408, "Request Timeout"), false);
  }
  // Only streams with nothing waiting get a ping. A line starting with a colon is a comment in the
  // server-sent events format, which clients ignore.
  if (now >= s.next_ping) {
    s.next_ping = now + STREAM_PING;
    for (auto& [fd, c] : s.connections)
      if (c.state == State::streaming && c.out_at == c.out.size()) {
        c.out += _chunk(": still here\n\n");
        _set_events(s, c, EPOLLIN | EPOLLOUT);
      }
  }
}

int _timeout_ms(const HttpServer& s, Clock::time_point now) {
  Clock::time_point next = s.next_ping;
  for (const auto& [fd, c] : s.connections)
    if (c.state != State::streaming) next = std::min(next, c.deadline);
  if (next <= now) return 0;
  // The cast rounds down, so 1 is added: 0.4 ms left gives a wait of 1 ms, not a spin of zero
  // waits, and 7.9 ms gives 8. No wait exceeds one second.
  auto ms = std::chrono::duration_cast<milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 1000));
}

void _run(HttpServer& s) {
  epoll_event events[64];
  for (;;) {
    // A failed wait gives -1, which skips the event loop but still lets _expire run.
    int n = ::epoll_wait(s.epoll_fd, events, 64, _timeout_ms(s, Clock::now()));
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == s.wake_fd) {
        _deliver(s);
        continue;
      }
      if (std::find(s.listeners.begin(), s.listeners.end(), fd) != s.listeners.end()) {
        _accept(s, fd);
        continue;
      }
      auto it = s.connections.find(fd);
      // An earlier event of the same batch may have closed this connection, for instance to make
      // room for a new one.
      if (it == s.connections.end()) continue;
      uint32_t e = events[i].events;
      if (e & (EPOLLERR | EPOLLHUP)) {
        _close(s, fd);
        continue;
      }
      if (e & EPOLLOUT) _on_writable(s, it->second);
      it = s.connections.find(fd);  // the write may have closed it
      // Input is read only while registered for: in the writing state _on_readable would drop the
      // bytes, and they may belong to the next request.
      if (it != s.connections.end() && (e & EPOLLIN) && (it->second.events & EPOLLIN))
        _on_readable(s, it->second);
    }
    _expire(s, Clock::now());
  }
}

}  // namespace

ListenResult listen_on(const std::string& host, int port, int tries) {
  ListenResult result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    result.error = ::gai_strerror(rc);
    return result;
  }
  // Every address on the same port; the first address decides the port.
  auto bind_all = [&](int wanted) {
    std::vector<int> fds;
    int bound = wanted;
    for (addrinfo* a = list; a; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int yes = 1;
      // Another program on the port must make binding fail (no
      // SO_REUSEPORT); SO_REUSEADDR lets a restarted preview take it back.
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // "localhost" gives 127.0.0.1 and ::1, each its own socket; "::" alone
      // takes IPv4 too.
      if (a->ai_family == AF_INET6 && list->ai_next)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
      sockaddr_storage addr{};
      std::memcpy(&addr, a->ai_addr, a->ai_addrlen);
      auto* port_field = a->ai_family == AF_INET6
                             ? &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                             : &reinterpret_cast<sockaddr_in*>(&addr)->sin_port;
      *port_field = htons(static_cast<uint16_t>(bound));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), a->ai_addrlen) != 0 ||
          ::listen(fd, BACKLOG) != 0) {
        ::close(fd);
        if (fds.empty() && errno == EADDRINUSE) break;  // the port is taken: try another
        result.error = std::strerror(errno);
        continue;
      }
      // With port 0 the system picks a port for the first address; reading it back makes the
      // remaining addresses bind to the same number.
      if (bound == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        bound = ntohs(*port_field);
      }
      fds.push_back(fd);
    }
    // One bound address is enough for success, and errors from addresses that failed are then
    // forgotten.
    if (!fds.empty()) {
      result.fds = std::move(fds);
      result.port = bound;
      result.error.clear();
    }
    return !result.fds.empty();
  };
  // Port 8000 with 3 tries means 8000, then 8001 to 8003, then any free port. Port 0 goes straight
  // to any free port, and numbers above 65535 are not tried.
  bool ok = port > 0 && bind_all(port);
  for (int next = port + 1; !ok && port > 0 && next <= std::min(port + tries, 65535); ++next)
    ok = bind_all(next);
  if (!ok) ok = bind_all(0);
  if (!ok && result.error.empty()) result.error = std::strerror(EADDRINUSE);
  ::freeaddrinfo(list);
  return result;
}

// The listeners must be non-blocking, as those from listen_on are; otherwise _accept would hang
// the thread once no client is waiting.
HttpServer& start_http_server(std::vector<int> fds, HttpHandler handler, milliseconds head_time) {
  // Lives until the process ends: its thread serves until then.
  auto* s = new HttpServer;
  s->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  s->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s->listeners = std::move(fds);
  s->handler = std::move(handler);
  s->head_time = head_time;
  s->next_ping = Clock::now() + STREAM_PING;
  for (int fd : s->listeners) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = s->wake_fd;
  ::epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, s->wake_fd, &ev);
  std::thread([s] { _run(*s); }).detach();
  return *s;
}

// May be called from any thread. Serials should rise in the order of the calls, since a stream
// that has been given a higher one skips a lower one queued after it.
void broadcast(HttpServer& server, long serial, std::string text) {
  {
    std::lock_guard lock(server.mutex);
    server.queued.push_back({serial, std::move(text)});
  }
  // Adds to the eventfd's counter, which makes it readable; several broadcasts may merge into one
  // wake-up, and _deliver then takes them all.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(server.wake_fd, &one, sizeof one);
}

}  // namespace ustel
