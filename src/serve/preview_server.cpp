#include "serve/preview_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "serve/static_files.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

// What the rebuild loop tells the pages, guarded by `mutex`; `serial` grows
// with every announcement so that waiting streams notice it.
struct LiveState {
  std::mutex mutex;
  std::condition_variable changed;
  long serial = 0;
  long build_number = 0;             // of the last good build; 0 for the first
  std::optional<std::string> error;  // of the last build, when it failed
  long written_number = 0;           // of the last build whose files are on disk
};

// A file the build made, served from memory.
struct GeneratedFile {
  std::shared_ptr<const PiecedFile> bytes;
  std::string etag;
};

struct PreviewServer {
  fs::path root;  // absolute, links resolved
  httplib::Server http;
  LiveState live;
  std::thread thread;
  std::mutex generated_mutex;
  std::map<std::string, GeneratedFile> generated;  // by URL path
  std::string etag_prefix;                         // differs from run to run of the server
  long versions = 0;                               // of generated files published so far
};

namespace {

constexpr const char* LIVE_SCRIPT_TAG = "<script src=\"/__ustel__/live.js\"></script>";
constexpr int SERVER_THREADS = 32;  // each open page holds one for its event stream
constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(15);
constexpr int PORT_TRIES = 10;  // next ports tried when the asked one is taken

// Sent instead of the site's service worker while previewing: a worker that
// answered from its cache would show pages as they were before the edit. This
// one removes the origin's caches, takes over open pages and leaves every
// request to the network. The file on disk stays as the build wrote it.
constexpr const char* PREVIEW_SERVICE_WORKER =
    R"JS(// ustel serve: preview service worker (the site's own one is not used while previewing)
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', event => {
  event.waitUntil(
    caches.keys()
      .then(keys => Promise.all(keys.map(k => caches.delete(k))))
      .then(() => self.clients.claim())
  );
});
)JS";

// The page's half of live reload; "__BUILD__" becomes the number of the
// build the page was served from, so that a page that missed a rebuild while
// loading reloads at once.
constexpr const char* LIVE_SCRIPT =
    R"JS(// ustel serve: reload after every rebuild, show a failed rebuild's error.
(function () {
  'use strict';
  var source = new EventSource('/__ustel__/events?since=__BUILD__');
  source.addEventListener('reload', function () { location.reload(); });
  source.addEventListener('error', function (event) {
    if (typeof event.data !== 'string') return;  // a lost connection, not a failed build
    var box = document.getElementById('ustel-serve-error');
    if (!box) {
      box = document.createElement('div');
      box.id = 'ustel-serve-error';
      box.setAttribute('style', 'position:fixed;left:0;right:0;bottom:0;max-height:50%;' +
        'overflow:auto;z-index:2147483647;margin:0;padding:12px 16px;background:#7f1d1d;' +
        'color:#fff;font:13px/1.4 monospace;white-space:pre-wrap;');
      (document.body || document.documentElement).appendChild(box);
    }
    box.textContent = event.data;
  });
})();
)JS";

std::string _replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// index.html with the live reload script before its last </body> (any
// case), or at its end when it has none.
std::string _with_live_script(std::string html) {
  size_t at = std::string::npos;
  for (size_t i = html.find("</"); i != std::string::npos; i = html.find("</", i + 2)) {
    if (html.size() - i < 7) break;
    bool match = true;
    const char* tag = "</body>";
    for (size_t k = 2; k < 7 && match; ++k)
      match = std::tolower(static_cast<unsigned char>(html[i + k])) == tag[k];
    if (match) at = i;
  }
  if (at == std::string::npos) return html + LIVE_SCRIPT_TAG;
  html.insert(at, LIVE_SCRIPT_TAG);
  return html;
}

std::string _event_text(const std::string& name, const std::string& data) {
  std::string out = "event: " + name + "\n";
  size_t at = 0;
  for (;;) {
    size_t nl = data.find('\n', at);
    out += "data: " + data.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out + "\n";
}

void _plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// One page's event stream: what it has not seen yet, else a comment now and
// then so that a closed connection is noticed.
void _serve_events(PreviewServer& server, const httplib::Request& req, httplib::Response& res) {
  long since = -1;
  if (req.has_param("since"))
    since = std::strtol(req.get_param_value("since").c_str(), nullptr, 10);
  auto seen = std::make_shared<long>(-1);          // serial last sent; -1: nothing yet
  auto seen_written = std::make_shared<long>(-1);  // written_number last known
  // The library compresses text it streams when the client accepts it, and
  // its compressor holds small pieces back: events would wait in its buffer.
  // The request object is the server's own (not const), read again when the
  // answer is written.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream", [&server, seen, seen_written, since](size_t, httplib::DataSink& sink) {
        LiveState& live = server.live;
        std::unique_lock lock(live.mutex);
        std::string out;
        if (*seen < 0) {
          out = "retry: 1000\n\n";
          if (since >= 0 && since < live.build_number)
            out += _event_text("reload", std::to_string(live.build_number));
          if (live.error) out += _event_text("error", *live.error);
          *seen = live.serial;
          *seen_written = live.written_number;
        } else if (!live.changed.wait_for(lock, KEEP_ALIVE_INTERVAL, [&] {
                     return live.serial != *seen || live.written_number != *seen_written;
                   })) {
          out = ": still here\n\n";
        } else {
          if (live.serial != *seen)
            out = live.error ? _event_text("error", *live.error)
                             : _event_text("reload", std::to_string(live.build_number));
          if (live.written_number != *seen_written)
            out += _event_text("written", std::to_string(live.written_number));
          *seen = live.serial;
          *seen_written = live.written_number;
        }
        lock.unlock();
        return sink.write(out.data(), out.size());
      });
}

std::optional<GeneratedFile> _generated(PreviewServer& server, const std::string& url_path) {
  std::lock_guard lock(server.generated_mutex);
  auto it = server.generated.find(url_path);
  if (it == server.generated.end()) return std::nullopt;
  return it->second;
}

void _serve_generated(const GeneratedFile& file, const httplib::Request& req,
                      httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", file.etag);
  if (req.has_header("If-None-Match") &&
      etag_matches(req.get_header_value("If-None-Match"), file.etag)) {
    res.status = 304;
    return;
  }
  res.set_header("Accept-Ranges", "bytes");
  std::shared_ptr<const PiecedFile> bytes = file.bytes;
  res.set_content_provider(bytes->size, media_type(fs::path(req.path).filename().string()),
                           [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                             return send_range(*bytes, offset, length, [&](std::string_view part) {
                               return sink.write(part.data(), part.size());
                             });
                           });
}

void _serve_file(PreviewServer& server, const httplib::Request& req, httplib::Response& res) {
  if (std::optional<GeneratedFile> file = _generated(server, req.path))
    return _serve_generated(*file, req, res);
  StaticTarget target = resolve_static_path(server.root, req.path);
  switch (target.status) {
    case StaticStatus::bad_request:
      return _plain(res, 400, "Bad Request");
    case StaticStatus::forbidden:
      return _plain(res, 403, "Forbidden");
    case StaticStatus::not_found:
      return _plain(res, 404, "Not Found");
    case StaticStatus::add_slash:
      res.status = 301;
      res.set_header("Location", req.path + "/");
      return;
    case StaticStatus::found:
      break;
  }
  res.set_header("Cache-Control", "no-cache");
  if (req.path == "/service-worker.js") {
    res.set_header("Cache-Control", "no-store");
    res.set_content(PREVIEW_SERVICE_WORKER, media_type("service-worker.js"));
    return;
  }

  std::string name = target.file.filename().string();
  bool live = name == "index.html";
  std::string etag = entity_tag(target.st, live ? "live" : "");
  res.set_header("ETag", etag);
  if (req.has_header("If-None-Match") &&
      etag_matches(req.get_header_value("If-None-Match"), etag)) {
    res.status = 304;
    return;
  }
  std::string type = media_type(name);
  if (live) {
    std::optional<std::string> html = read_file_bytes(target.file);
    if (!html) return _plain(res, 404, "Not Found");
    res.set_content(_with_live_script(std::move(*html)), type);
    return;
  }

  int fd = ::open(target.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return _plain(res, 404, "Not Found");
  res.set_header("Accept-Ranges", "bytes");
  res.set_content_provider(
      static_cast<size_t>(target.st.st_size), type,
      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[65536];
        while (length > 0) {
          ssize_t n = ::pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
          if (n <= 0) return false;  // the file shrank or vanished meanwhile
          if (!sink.write(buf, static_cast<size_t>(n))) return false;
          offset += static_cast<size_t>(n);
          length -= static_cast<size_t>(n);
        }
        return true;
      },
      [fd](bool) { ::close(fd); });
}

void _set_routes(PreviewServer& server) {
  httplib::Server& http = server.http;
  http.Get("/__ustel__/events", [&server](const httplib::Request& req, httplib::Response& res) {
    _serve_events(server, req, res);
  });
  http.Get("/__ustel__/live.js", [&server](const httplib::Request&, httplib::Response& res) {
    long number;
    {
      std::lock_guard lock(server.live.mutex);
      number = server.live.build_number;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(_replace(LIVE_SCRIPT, "__BUILD__", std::to_string(number)),
                    media_type("live.js"));
  });
  http.Get("/__ustel__/.*",
           [](const httplib::Request&, httplib::Response& res) { _plain(res, 404, "Not Found"); });
  http.Get(".*", [&server](const httplib::Request& req, httplib::Response& res) {
    _serve_file(server, req, res);
  });

  // A static host answers nothing but GET and HEAD.
  auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    _plain(res, 405, "Method Not Allowed");
  };
  http.Post(".*", not_allowed);
  http.Put(".*", not_allowed);
  http.Patch(".*", not_allowed);
  http.Delete(".*", not_allowed);
  http.Options(".*", not_allowed);
}

// Another program listening on the port must make binding fail, so the
// port is not shared (no SO_REUSEPORT); SO_REUSEADDR only lets a restarted
// preview take its port back at once.
void _socket_options(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void _announce(PreviewServer& server, std::optional<std::string> error,
               std::optional<long> number) {
  {
    std::lock_guard lock(server.live.mutex);
    server.live.error = std::move(error);
    if (number) server.live.build_number = *number;
    ++server.live.serial;
  }
  server.live.changed.notify_all();
}

}  // namespace

ListeningServer start_preview_server(const fs::path& site_root, const std::string& host, int port) {
  // The server lives until the process ends: its threads answer until then.
  PreviewServer* server = new PreviewServer;
  char resolved[PATH_MAX];
  server->root = ::realpath(site_root.c_str(), resolved) ? fs::path(resolved) : site_root;
  std::random_device random;
  server->etag_prefix = std::to_string(random()) + "-" + std::to_string(random());
  server->http.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
  server->http.set_socket_options(_socket_options);
  server->http.set_keep_alive_timeout(5);
  _set_routes(*server);

  int bound = -1;
  if (port > 0 && server->http.bind_to_port(host, port)) bound = port;
  for (int next = port + 1; bound < 0 && port > 0 && next <= std::min(port + PORT_TRIES, 65535);
       ++next)
    if (server->http.bind_to_port(host, next)) bound = next;
  if (bound < 0) bound = server->http.bind_to_any_port(host);
  if (bound < 0) {
    delete server;
    throw CommandError{"Cannot listen on " + host + "."};
  }

  server->thread = std::thread([server] { server->http.listen_after_bind(); });
  server->thread.detach();
  return {server, bound};
}

void announce_rebuild(PreviewServer& server, long number) {
  _announce(server, std::nullopt, number);
}

void announce_failure(PreviewServer& server, const std::string& message) {
  _announce(server, message, std::nullopt);
}

void publish_generated(PreviewServer& server, const std::string& url_path,
                       std::shared_ptr<const PiecedFile> bytes) {
  std::lock_guard lock(server.generated_mutex);
  // Entity tags name the version: a browser's copy from an earlier run of
  // the server never matches, thanks to the prefix.
  std::string etag = "\"m" + server.etag_prefix + "-" + std::to_string(++server.versions) + "\"";
  server.generated[url_path] = GeneratedFile{std::move(bytes), std::move(etag)};
}

void announce_written(PreviewServer& server, long number) {
  {
    std::lock_guard lock(server.live.mutex);
    server.live.written_number = number;
  }
  server.live.changed.notify_all();
}

}  // namespace ustel
