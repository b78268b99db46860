#include "serve/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "remote/index_patch.h"
#include "serve/static_files.h"
#include "util/http_server.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

// What the rebuild loop tells the pages, guarded by `mutex`; `serial` grows
// with every announcement, so that a stream gets each one once.
struct LiveState {
  std::mutex mutex;
  long serial = 0;
  long build_number = 0;             // of the last good build; 0 for the first
  std::optional<std::string> error;  // of the last build, when it failed
};

// A file the build made, served from memory.
struct GeneratedFile {
  std::shared_ptr<const PiecedFile> bytes;
  std::string etag;
};

struct PreviewServer {
  fs::path root;  // absolute, links resolved
  std::vector<std::string> allowed_hosts;
  HttpServer* http = nullptr;
  LiveState live;
  std::mutex generated_mutex;
  std::map<std::string, GeneratedFile> generated;  // by URL path
  std::string etag_prefix;                         // differs from run to run of the server
  long versions = 0;                               // of generated files published so far
};

namespace {

constexpr const char* LIVE_SCRIPT_TAG = "<script src=\"/__ustel__/live.js\"></script>";
constexpr size_t MAX_STREAMS = 256;  // open pages; more get 503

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

// index.html with the live reload script before its last </body> end tag,
// or at its end when it has none.
std::string _with_live_script(std::string html) {
  std::optional<size_t> at = last_body_end_tag(html);
  html.insert(at ? *at : html.size(), LIVE_SCRIPT_TAG);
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

std::string _lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

HttpAnswer _plain(int status, const std::string& text) {
  HttpAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  a.body = text + "\n";
  return a;
}

// The name in a Host header, without its port and brackets, lower case.
std::string _host_name(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? std::string(host) : _lower(host.substr(1, close - 1));
  }
  std::string name = _lower(host.substr(0, host.find(':')));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// A page on another site can make its own name resolve to this machine and
// then read whatever answers; names it cannot control are safe: localhost,
// *.localhost, IP addresses, and the names the user allowed.
bool _host_allowed(const PreviewServer& server, std::string_view host) {
  std::string name = _host_name(host);
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
  unsigned char addr[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, name.c_str(), addr) == 1) return true;
  if (!host.empty() && host.front() == '[' && ::inet_pton(AF_INET6, name.c_str(), addr) == 1)
    return true;
  for (const std::string& allowed : server.allowed_hosts)
    if (_host_name(allowed) == name) return true;
  return false;
}

// The event stream is for the preview's own pages: a page from any other
// origin (which a browser names in Origin or Sec-Fetch-Site) is refused.
bool _same_origin(const ServerRequest& req) {
  const std::string* site = header_value(req, "Sec-Fetch-Site");
  if (site && *site != "same-origin" && *site != "none") return false;
  const std::string* origin = header_value(req, "Origin");
  const std::string* host = header_value(req, "Host");
  return !origin || (host && _lower(*origin) == "http://" + _lower(*host));
}

// One page's event stream: what it has not seen yet, then every
// announcement as it comes.
HttpAnswer _serve_events(PreviewServer& server, const ServerRequest& req, size_t streams) {
  if (!_same_origin(req))
    return _plain(403, "Forbidden: the event stream is for this server's own pages.");
  if (streams >= MAX_STREAMS) return _plain(503, "Too many open pages.");
  long since = -1;
  std::string target = req.target;
  size_t q = target.find("since=");
  if (q != std::string::npos) since = std::strtol(target.c_str() + q + 6, nullptr, 10);
  HttpAnswer a;
  a.stream = true;
  a.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  LiveState& live = server.live;
  std::lock_guard lock(live.mutex);
  a.body = "retry: 1000\n\n";
  if (since >= 0 && since < live.build_number)
    a.body += _event_text("reload", std::to_string(live.build_number));
  if (live.error) a.body += _event_text("error", *live.error);
  a.stream_serial = live.serial;
  return a;
}

std::optional<GeneratedFile> _generated(PreviewServer& server, const std::string& url_path) {
  std::lock_guard lock(server.generated_mutex);
  auto it = server.generated.find(url_path);
  if (it == server.generated.end()) return std::nullopt;
  return it->second;
}

// Validators and ranges, the same for every body: `a` holds the whole body
// (its `body`, or `length` bytes of its pieces or file) when called.
HttpAnswer _conditional(HttpAnswer a, const ServerRequest& req, const std::string& etag) {
  a.headers.push_back({"ETag", etag});
  const std::string* none_match = header_value(req, "If-None-Match");
  if (none_match && etag_matches(*none_match, etag)) {
    a.status = 304;
    a.body.clear();
    a.pieces.reset();
    return a;
  }
  a.headers.push_back({"Accept-Ranges", "bytes"});
  const std::string* range = header_value(req, "Range");
  const std::string* if_range = header_value(req, "If-Range");
  if (!range || header_count(req, "Range") > 1 || (if_range && *if_range != etag)) return a;
  bool in_memory = !a.pieces && a.file_fd < 0;
  uint64_t size = in_memory ? a.body.size() : a.length;
  RangeChoice choice = choose_range(*range, size);
  if (choice.kind == RangeKind::whole) return a;
  if (choice.kind == RangeKind::unsatisfiable) {
    HttpAnswer refused = _plain(416, "Range Not Satisfiable");
    refused.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    if (a.file_fd >= 0) ::close(a.file_fd);
    return refused;
  }
  a.status = 206;
  a.headers.push_back({"Content-Range", "bytes " + std::to_string(choice.first) + "-" +
                                            std::to_string(choice.first + choice.length - 1) + "/" +
                                            std::to_string(size)});
  if (in_memory) {
    a.body = a.body.substr(choice.first, choice.length);
  } else {
    a.first = choice.first;
    a.length = choice.length;
  }
  return a;
}

HttpAnswer _serve_file(PreviewServer& server, const ServerRequest& req, const std::string& path) {
  StaticTarget target = resolve_static_path(server.root, path);
  if (std::optional<GeneratedFile> file = _generated(server, target.url_path)) {
    HttpAnswer a;
    a.headers = {{"Content-Type", media_type(fs::path(target.url_path).filename().string())},
                 {"Cache-Control", "no-cache"}};
    a.pieces = file->bytes;
    a.length = file->bytes->size;
    return _conditional(std::move(a), req, file->etag);
  }
  switch (target.status) {
    case StaticStatus::bad_request:
      return _plain(400, "Bad Request");
    case StaticStatus::forbidden:
      return _plain(403, "Forbidden");
    case StaticStatus::not_found:
      return _plain(404, "Not Found");
    case StaticStatus::add_slash: {
      HttpAnswer a = _plain(301, "Moved Permanently");
      a.headers.push_back({"Location", encoded_path(target.url_path)});
      return a;
    }
    case StaticStatus::found:
      break;
  }
  HttpAnswer a;
  if (target.url_path == "/service-worker.js") {
    a.headers = {{"Content-Type", media_type("service-worker.js")}, {"Cache-Control", "no-store"}};
    a.body = PREVIEW_SERVICE_WORKER;
    return a;
  }
  std::string name = target.file.filename().string();
  a.headers = {{"Content-Type", media_type(name)}, {"Cache-Control", "no-cache"}};
  bool live = name == "index.html";
  std::string etag = entity_tag(target.st, live ? "live" : "");
  if (live) {
    std::optional<std::string> html = read_file_bytes(target.file);
    if (!html) return _plain(404, "Not Found");
    a.body = _with_live_script(std::move(*html));
    return _conditional(std::move(a), req, etag);
  }
  a.file_fd = ::open(target.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (a.file_fd < 0) return _plain(404, "Not Found");
  a.length = static_cast<uint64_t>(target.st.st_size);
  return _conditional(std::move(a), req, etag);
}

HttpAnswer _answer(PreviewServer& server, const ServerRequest& req, size_t streams) {
  size_t hosts = header_count(req, "Host");
  if (hosts != 1) return _plain(400, "Bad Request: a request needs one Host header.");
  const std::string& host = *header_value(req, "Host");
  if (!_host_allowed(server, host)) {
    std::string name = _host_name(host).substr(0, 200);
    HttpAnswer a = _plain(403, "Host '" + name +
                                   "' is not allowed; to serve it, start ustel serve with "
                                   "--allow-host " +
                                   name + ".");
    a.close = true;
    return a;
  }
  // A static host answers nothing but GET and HEAD.
  if (req.method != "GET" && req.method != "HEAD") {
    HttpAnswer a = _plain(405, "Method Not Allowed");
    a.headers.push_back({"Allow", "GET, HEAD"});
    return a;
  }
  if (req.target.empty() || req.target.front() != '/') return _plain(400, "Bad Request");
  std::optional<std::string> path = decoded_path(req.target);
  if (!path) return _plain(400, "Bad Request");
  if (*path == "/__ustel__/events") return _serve_events(server, req, streams);
  if (*path == "/__ustel__/live.js") {
    long number;
    {
      std::lock_guard lock(server.live.mutex);
      number = server.live.build_number;
    }
    HttpAnswer a;
    a.headers = {{"Content-Type", media_type("live.js")}, {"Cache-Control", "no-store"}};
    a.body = _replace(LIVE_SCRIPT, "__BUILD__", std::to_string(number));
    return a;
  }
  if (path->rfind("/__ustel__/", 0) == 0) return _plain(404, "Not Found");
  return _serve_file(server, req, *path);
}

void _announce(PreviewServer& server, std::optional<std::string> error,
               std::optional<long> number) {
  std::string text;
  long serial;
  {
    std::lock_guard lock(server.live.mutex);
    server.live.error = std::move(error);
    if (number) server.live.build_number = *number;
    serial = ++server.live.serial;
    text = server.live.error ? _event_text("error", *server.live.error)
                             : _event_text("reload", std::to_string(server.live.build_number));
    // Sent under the lock, so that the streams get announcements in order.
    broadcast(*server.http, serial, std::move(text));
  }
}

}  // namespace

ListeningServer start_preview_server(const fs::path& site_root, std::vector<int> listeners,
                                     std::vector<std::string> allowed_hosts) {
  // The server lives until the process ends: its thread answers until then.
  PreviewServer* server = new PreviewServer;
  char resolved[PATH_MAX];
  server->root = ::realpath(site_root.c_str(), resolved) ? fs::path(resolved) : site_root;
  server->allowed_hosts = std::move(allowed_hosts);
  std::random_device random;
  server->etag_prefix = std::to_string(random()) + "-" + std::to_string(random());
  server->http =
      &start_http_server(std::move(listeners), [server](const ServerRequest& req, size_t streams) {
        HttpAnswer a = _answer(*server, req, streams);
        a.headers.push_back({"X-Content-Type-Options", "nosniff"});
        return a;
      });
  return {server};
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
  std::lock_guard lock(server.live.mutex);
  broadcast(*server.http, ++server.live.serial, _event_text("written", std::to_string(number)));
}

}  // namespace ustel
