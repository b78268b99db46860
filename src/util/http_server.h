// A small HTTP/1.1 server for local previews: one thread, non-blocking
// sockets under epoll, so that idle keep-alive connections, slow clients and
// open event streams cost no thread and cannot starve other requests. Every
// buffer and every wait is bounded: request heads (bytes, lines, time),
// connections (in all, idle, streams), what a stream may have unsent, and
// how long a client may take to read an answer. Request bodies are never
// read: a request that announces one is answered 413 and its connection
// closed. Knows nothing of sites.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/http_message.h"
#include "util/pieced_file.h"

namespace ustel {

struct HttpAnswer {
  int status = 200;
  std::vector<HttpHeader> headers;  // Content-Length, Connection and framing are added
  // The body: `body`, unless `pieces` or `file_fd` is set, in which case the
  // `length` bytes from `first` of them. The server closes `file_fd`.
  std::string body;
  std::shared_ptr<const PiecedFile> pieces;
  int file_fd = -1;
  uint64_t first = 0;
  uint64_t length = 0;
  // An event stream: `body` is sent at once, then every broadcast with a
  // serial above `stream_serial`, until the client goes.
  bool stream = false;
  long stream_serial = 0;
  bool close = false;  // close the connection after this answer
};

// Called on the server's thread for each request; it must not block for long.
// `streams` is the number of event streams open, so that a handler can
// refuse another one.
using HttpHandler = std::function<HttpAnswer(const ServerRequest& request, size_t streams)>;

struct HttpServer;

struct ListenResult {
  std::vector<int> fds;  // listening sockets, all on `port`
  int port = 0;
  std::string error;  // set when nothing could be listened on
};

// Binds every address `host` resolves to, on `port` when free, else on the
// next free port up to `port + tries`, else on any free port (port 0: any).
ListenResult listen_on(const std::string& host, int port, int tries);

// How long a client may take to send a request head, from its first byte
// (and a new connection to send that byte); then it is answered 408.
constexpr std::chrono::milliseconds HTTP_HEAD_TIME{10000};

// Serves on `fds` from a thread of its own until the process ends.
HttpServer& start_http_server(std::vector<int> fds, HttpHandler handler,
                              std::chrono::milliseconds head_time = HTTP_HEAD_TIME);

// Sends `text` to every event stream whose serial is below `serial` (and
// raises it), from any thread.
void broadcast(HttpServer& server, long serial, std::string text);

}  // namespace ustel
