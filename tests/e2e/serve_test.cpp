// End-to-end runs of `ustel serve` on loopback: what the server answers, and
// that every rebuild after a change writes what `ustel build` writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

const std::string LIVE_TAG = "<script src=\"/__ustel__/live.js\"></script>";

void write_small_site(const fs::path& site) {
  write_file(site, "config.yml", "# ustel v0.4\nsitename: Preview\npwa: yes\n");
  write_file(site, "index.html", "<html><head></head><BODY><p>app</p></Body></html>\n");
  write_file(site, "pages/a.md",
             "---\ntitle: A\nsection-id: guides\n---\nAlpha ![x](assets/img.png)\n");
  write_file(site, "pages/b.md", "---\ntitle: B\n---\nBeta\n");
  write_file(site, "pages/sub/c.md", "Gamma\n");
  write_file(site, "posts/hello.md", "---\ntitle: Hello\n---\nPost\n");
}

// A request written by hand, so that the path reaches the server exactly
// as given; returns the whole response.
std::string raw_request(int port, const std::string& request) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    return "";
  }
  ::send(sock, request.data(), request.size(), 0);
  std::string response;
  char buf[65536];
  for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
    response.append(buf, static_cast<size_t>(n));
  ::close(sock);
  return response;
}

struct Response {
  int status = 0;
  std::string head;  // status line and headers, lower-cased names kept as sent
  std::string body;
  std::string header(const std::string& name) const {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

Response request(int port, const std::string& method, const std::string& target,
                 const std::string& extra_headers = "") {
  std::string raw = raw_request(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                          extra_headers + "Connection: close\r\n\r\n");
  Response r;
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  return r;
}

RunOptions in_home(const fs::path& home) {
  RunOptions options;
  options.home = home.string();
  return options;
}

TEST(Serve, PublishesTheFolderAsAStaticHostWould) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_small_site(site);
  write_file(site, "sub/index.html", "<p>no body tag</p>");
  write_file(site, "empty/.keep", "");
  write_file(site, "assets/song.mp3", "0123456789");
  write_file(site, "assets/font.woff2", "w");
  write_file(site, "assets/img.png", "p");
  write_file(site, "assets/app.js", "1;");
  write_file(site, "assets/site.css", "a{}");
  write_file(tmp.path, "outside/secret.txt", "SECRET");
  fs::create_directory_symlink(tmp / "outside", site / "link-out");
  fs::create_symlink(tmp / "outside/secret.txt", site / "secret-link.txt");

  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  int port = p.port;

  // Media types by kind of file.
  struct Typed {
    const char* target;
    const char* type;
  } typed[] = {
      {"/pages/a.md", "text/markdown; charset=utf-8"},
      {"/config.yml", "application/yaml; charset=utf-8"},
      {"/nav.yml", "application/yaml; charset=utf-8"},
      {"/search.json", "application/json; charset=utf-8"},
      {"/manifest.json", "application/manifest+json; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/site.css", "text/css; charset=utf-8"},
      {"/assets/img.png", "image/png"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/song.mp3", "audio/mpeg"},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.target);
    Response r = request(port, "GET", t.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), t.type);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.body, read_file(site / (t.target + 1)));
  }

  // index.html carries the live-reload script; the file on disk does not.
  std::string on_disk = read_file(site / "index.html");
  Response index = request(port, "GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.body, "<html><head></head><BODY><p>app</p>" + LIVE_TAG + "</Body></html>\n");
  EXPECT_EQ(read_file(site / "index.html"), on_disk);
  EXPECT_EQ(request(port, "GET", "/sub/").body, "<p>no body tag</p>" + LIVE_TAG);
  Response redirect = request(port, "GET", "/sub");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location"), "/sub/");

  // HEAD, conditional requests and ranges.
  Response head = request(port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(index.body.size()));
  std::string etag = request(port, "GET", "/assets/app.js").header("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(request(port, "GET", "/assets/app.js", "If-None-Match: " + etag + "\r\n").status, 304);
  EXPECT_EQ(request(port, "GET", "/", "If-None-Match: " + index.header("ETag") + "\r\n").status,
            304);
  write_file(site, "assets/app.js", "2;;");
  EXPECT_EQ(request(port, "GET", "/assets/app.js", "If-None-Match: " + etag + "\r\n").status, 200);
  // search.json is served from memory, with the same answers as a file.
  std::string search = read_file(site / "search.json");
  Response search_head = request(port, "HEAD", "/search.json");
  EXPECT_EQ(search_head.header("Content-Length"), std::to_string(search.size()));
  EXPECT_EQ(search_head.body, "");
  EXPECT_EQ(
      request(port, "GET", "/search.json", "If-None-Match: " + search_head.header("ETag") + "\r\n")
          .status,
      304);
  Response search_part = request(port, "GET", "/search.json", "Range: bytes=3-20\r\n");
  EXPECT_EQ(search_part.status, 206);
  EXPECT_EQ(search_part.body, search.substr(3, 18));
  Response range = request(port, "GET", "/assets/song.mp3", "Range: bytes=2-5\r\n");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "2345");
  EXPECT_EQ(range.header("Content-Range"), "bytes 2-5/10");

  // Nothing else: missing files, folders without index.html, other methods.
  EXPECT_EQ(request(port, "GET", "/missing.md").status, 404);
  EXPECT_EQ(request(port, "GET", "/empty/").status, 404);
  EXPECT_EQ(request(port, "GET", "/__ustel__/nothing").status, 404);
  EXPECT_EQ(request(port, "POST", "/pages/a.md", "Content-Length: 0\r\n").status, 405);

  // Every way out of the folder is refused.
  for (const char* target :
       {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/%2E%2E%2Foutside%2Fsecret.txt",
        "/pages/..%2f..%2foutside/secret.txt", "/pages/%2e%2e/%2e%2e/outside/secret.txt",
        "/link-out/secret.txt", "/secret-link.txt", "//etc/passwd", "/etc/passwd",
        "http://127.0.0.1/../outside/secret.txt"}) {
    SCOPED_TRACE(target);
    Response r = request(port, "GET", target);
    EXPECT_TRUE(r.status == 400 || r.status == 403 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
  }

  // The live-reload script and the preview service worker.
  Response live = request(port, "GET", "/__ustel__/live.js");
  EXPECT_EQ(live.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(live.body.find("new EventSource('/__ustel__/events"), std::string::npos);
  EXPECT_NE(live.body.find("ustel-serve-error"), std::string::npos);
  Response worker = request(port, "GET", "/service-worker.js");
  EXPECT_EQ(worker.status, 200);
  EXPECT_NE(worker.body.find("caches.delete"), std::string::npos);
  EXPECT_EQ(worker.body.find("PRECACHE_URLS"), std::string::npos);
  EXPECT_NE(read_file(site / "service-worker.js").find("PRECACHE_URLS"), std::string::npos);

  EXPECT_EQ(stop_serve(p, SIGTERM), 0);
  EXPECT_EQ(p.err, "");
}

std::string with_replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const char* const WRITTEN[] = {"nav.yml", "search.json", "manifest.json", "service-worker.js"};

// Builds `ref` with `ustel build`; whether every file it writes is the
// same in both folders.
bool same_as_build(const fs::path& site, const fs::path& ref, const fs::path& home) {
  RunResult r = run_ustel({"build", "--path", ref.string()}, in_home(home));
  if (r.status != 0) return false;
  for (const char* name : WRITTEN) {
    if (fs::exists(site / name) != fs::exists(ref / name)) return false;
    if (fs::exists(ref / name) && read_file(site / name) != read_file(ref / name)) return false;
  }
  return true;
}

void expect_same_files(const fs::path& site, const fs::path& ref) {
  for (const char* name : WRITTEN) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::exists(site / name), fs::exists(ref / name));
    if (fs::exists(ref / name)) {
      EXPECT_EQ(read_file(site / name), read_file(ref / name));
    }
  }
}

// The index of the first event at or after `from` that is not "written",
// waiting for it; SIZE_MAX when the stream ends first.
size_t next_build_event(EventStream& events, size_t from) {
  for (size_t i = from; wait_for_events(events, i + 1); ++i)
    if (event_at(events, i).name != "written") return i;
  return SIZE_MAX;
}

// Waits until the files of build `number`, or of a later one, are on disk:
// the server serves a rebuild's files from memory at once and writes them
// in the background.
bool wait_written(EventStream& events, long number, size_t from) {
  for (size_t i = from; wait_for_events(events, i + 1); ++i) {
    ServerEvent e = event_at(events, i);
    if (e.name == "written" && std::stol(e.data) >= number) return true;
  }
  return false;
}

// Waits for the rebuild after a change made to both folders: the next
// reload and its files on disk, and any further one while the site does
// not yet hold what `ustel build` writes (a writer paused in the middle of
// a save may be seen as two bursts).
// `from` is the event count before the change.
void expect_rebuilt_as_build(EventStream& events, size_t from, const fs::path& site,
                             const fs::path& ref, const fs::path& home) {
  for (size_t at = next_build_event(events, from); at != SIZE_MAX;
       at = next_build_event(events, at + 1)) {
    ServerEvent e = event_at(events, at);
    EXPECT_EQ(e.name, "reload") << e.data;
    if (e.name != "reload" || !wait_written(events, std::stol(e.data), at + 1)) break;
    if (same_as_build(site, ref, home)) return;
  }
  expect_same_files(site, ref);
}

enum class Watching { inotify, poll };

// Each change is made to the served site and to a copy; after the served
// site's reload event, the copy is built with `ustel build` and every
// written file must be the same.
void expect_every_rebuild_as_build(Watching how) {
  TempDir tmp;
  fs::path site = tmp / "site", ref = tmp / "ref", stage = tmp / "stage";
  write_small_site(site);
  fs::copy(site, ref, fs::copy_options::recursive);

  std::vector<std::string> args = {"--path", site.string(), "--port", "0"};
  if (how == Watching::poll) args.push_back("--poll");
  ServeProcess p = start_serve(args, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::string first_build = p.out.substr(0, p.out.find("Serving at"));
  // The first build prints what `ustel build` prints and writes the same.
  RunResult ref_build = run_ustel({"build", "--path", ref.string()}, in_home(tmp.path));
  EXPECT_EQ(first_build, with_replaced(ref_build.out, ref.string(), site.string()));
  expect_same_files(site, ref);
  std::unique_ptr<EventStream> events = listen_events(p.port);

  using Change = std::function<void(const fs::path&)>;
  struct Step {
    const char* what;
    Change change;
  } steps[] = {
      {"an edit",
       [](const fs::path& r) {
         write_file(r, "pages/a.md", "---\ntitle: A2\nsection-id: guides\n---\nA\n");
       }},
      {"a new page",
       [](const fs::path& r) { write_file(r, "pages/new.md", "---\ntitle: New\n---\n"); }},
      {"a deletion", [](const fs::path& r) { fs::remove(r / "pages/b.md"); }},
      {"a rename",
       [](const fs::path& r) { fs::rename(r / "pages/new.md", r / "pages/renamed.md"); }},
      {"a save by rename",
       [](const fs::path& r) {
         write_file(r, "pages/.a.md.swp", "---\ntitle: A3\nsection-id: guides\n---\nA\n");
         fs::rename(r / "pages/.a.md.swp", r / "pages/a.md");
       }},
      {"a folder moved in",
       [&stage](const fs::path& r) {
         fs::remove_all(stage);
         write_file(stage, "d/x.md", "X\n");
         write_file(stage, "d/deeper/y.md", "Y\n");
         fs::rename(stage / "d", r / "pages/moved-in");
       }},
      {"files in a folder just made",
       [](const fs::path& r) {
         fs::create_directories(r / "pages/fresh/inner");
         write_file(r, "pages/fresh/inner/z.md", "Z\n");
         write_file(r, "pages/fresh/w.md", "W\n");
       }},
      {"a file in the folder made before",
       [](const fs::path& r) { write_file(r, "pages/fresh/inner/v.md", "V\n"); }},
      {"a folder removed", [](const fs::path& r) { fs::remove_all(r / "pages/moved-in"); }},
      {"an author's nav.yml edit",
       [](const fs::path& r) {
         write_file(r, "nav.yml",
                    with_replaced(read_file(r / "nav.yml"), "defaultname: Guides",
                                  "defaultname: My Guides"));
       }},
      {"a page whose front matter does not parse",
       [](const fs::path& r) { write_file(r, "pages/broken.md", "---\ntitle: 'Oops\n---\nB\n"); }},
      {"a post", [](const fs::path& r) { write_file(r, "posts/second.md", "Second\n"); }},
      {"an asset", [](const fs::path& r) { write_file(r, "assets/img.png", "png"); }},
      {"the application's page (its bytes name the web app's cache)",
       [](const fs::path& r) {
         write_file(r, "index.html", "<html><head></head><body><p>app 2</p></body></html>\n");
       }},
      {"category codes in config.yml",
       [](const fs::path& r) {
         write_file(r, "pages/b.fr.md", "---\ntitle: Bé\n---\n");
         write_file(
             r, "config.yml",
             "# ustel v0.4\nsitename: Preview\npwa: yes\ncategories-use: yes\ndefault-category:\n"
             "  code: en\ncategories:\n  - code: en\n  - code: fr\n");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    size_t from = event_count(*events);
    step.change(site);
    step.change(ref);
    expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
    if (::testing::Test::HasFailure()) {
      // The rebuilds the server made, to tell which change it missed.
      stop_serve(p, SIGINT);
      ADD_FAILURE() << "serve's output:\n" << p.out << p.err;
      return;
    }
  }
  EXPECT_NE(read_file(site / "nav.yml").find("defaultname: My Guides"), std::string::npos)
      << read_file(site / "nav.yml");

  // A burst of changes gives one rebuild, and the tool's own writes none:
  // the change after it gives the next reload. (A look at the folders may
  // fall in the middle of a burst and split it.)
  if (how == Watching::inotify) {
    fs::remove_all(stage);
    for (int i = 0; i < 40; ++i) write_file(stage, "burst" + std::to_string(i) + ".md", "B\n");
    fs::copy(stage, ref / "posts", fs::copy_options::recursive);
    size_t burst = event_count(*events);
    for (int i = 0; i < 40; ++i) {
      std::string name = "burst" + std::to_string(i) + ".md";
      fs::rename(stage / name, site / "posts" / name);
    }
    burst = next_build_event(*events, burst);
    ASSERT_NE(burst, SIZE_MAX);
    long burst_build = std::stol(event_at(*events, burst).data);
    ASSERT_TRUE(wait_written(*events, burst_build, burst + 1));
    EXPECT_TRUE(same_as_build(site, ref, tmp.path));
    for (fs::path dir : {site, ref}) write_file(dir, "pages/after-burst.md", "After\n");
    size_t after = next_build_event(*events, burst + 1);
    ASSERT_NE(after, SIZE_MAX);
    EXPECT_EQ(event_at(*events, after).name, "reload");
    EXPECT_EQ(std::stol(event_at(*events, after).data), burst_build + 1);
    ASSERT_TRUE(wait_written(*events, burst_build + 1, after + 1));
    EXPECT_TRUE(same_as_build(site, ref, tmp.path));
  }

  // A failing rebuild keeps the server; a page that connects meanwhile is
  // told at once; changes made meanwhile are not lost.
  std::string config = read_file(site / "config.yml");
  size_t failure = event_count(*events);
  write_file(site, "config.yml", "sitename: no marker\n");
  failure = next_build_event(*events, failure);
  ASSERT_NE(failure, SIZE_MAX);
  const std::string NO_MARKER =
      "No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel register' to "
      "initialise one.";
  EXPECT_EQ(event_at(*events, failure).name, "error");
  EXPECT_EQ(event_at(*events, failure).data, NO_MARKER);
  std::unique_ptr<EventStream> late = listen_events(p.port);
  ASSERT_TRUE(wait_for_events(*late, 1));
  EXPECT_EQ(event_at(*late, 0).name, "error");
  EXPECT_EQ(request(p.port, "GET", "/pages/a.md").status, 200);
  for (fs::path dir : {site, ref}) write_file(dir, "pages/during.md", "---\ntitle: During\n---\n");
  failure = next_build_event(*events, failure + 1);
  ASSERT_NE(failure, SIZE_MAX);
  EXPECT_EQ(event_at(*events, failure).name, "error");
  size_t recovery = event_count(*events);
  write_file(site, "config.yml", config);
  expect_rebuilt_as_build(*events, recovery, site, ref, tmp.path);

  // Stopping right after a rebuild, before its files can have reached the
  // disk, still leaves what `ustel build` writes.
  size_t last = event_count(*events);
  for (fs::path dir : {site, ref}) write_file(dir, "pages/last.md", "---\ntitle: Last\n---\n");
  last = next_build_event(*events, last);
  ASSERT_NE(last, SIZE_MAX);
  EXPECT_EQ(event_at(*events, last).name, "reload");
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
  EXPECT_TRUE(same_as_build(site, ref, tmp.path));
  EXPECT_NE(p.err.find("Error: " + NO_MARKER + "\n"), std::string::npos);
  EXPECT_EQ(p.err.find("Aborted!"), std::string::npos);
  // The tool's own writes started no rebuild: every rebuild names a change
  // the test made, and nav.yml only once (the author's edit).
  int nav_rebuilds = 0;
  for (size_t at = p.out.find("\nRebuilding: "); at != std::string::npos;
       at = p.out.find("\nRebuilding: ", at + 1)) {
    std::string first = p.out.substr(at + 13, p.out.find_first_of(" \n", at + 13) - at - 13);
    SCOPED_TRACE(first);
    if (first == "nav.yml") ++nav_rebuilds;
    std::string top = first.substr(0, first.find('/'));
    EXPECT_TRUE(top == "pages" || top == "posts" || top == "assets" || first == "config.yml" ||
                first == "nav.yml" || first == "index.html");
  }
  EXPECT_EQ(nav_rebuilds, 1);
  // The broken front matter is reported by the rebuild that read it and by
  // each later one, which keeps the file without reading it again.
  size_t broken = 0;
  for (size_t at = p.out.find("Warning: could not read the front matter of pages/broken.md (");
       at != std::string::npos;
       at = p.out.find("Warning: could not read the front matter of pages/broken.md (", at + 1))
    ++broken;
  EXPECT_GE(broken, 3u) << p.out;
  for (const auto& entry : fs::recursive_directory_iterator(site))
    EXPECT_EQ(entry.path().filename().string().find("ustel-tmp"), std::string::npos)
        << entry.path();
}

TEST(Serve, EveryRebuildWritesWhatBuildWrites) { expect_every_rebuild_as_build(Watching::inotify); }

// --poll keeps the same guarantees by looking at the folders again and again.
TEST(Serve, EveryRebuildWritesWhatBuildWritesWhenPolling) {
  expect_every_rebuild_as_build(Watching::poll);
}

// A site with enough pages that a rebuild of all of them takes a while.
void write_many_pages(const fs::path& site, int count, const std::string& text) {
  for (int i = 0; i < count; ++i)
    write_file(site, "pages/p" + std::to_string(i) + ".md",
               "---\ntitle: P" + std::to_string(i) + "\nsection-id: guides\n---\n" + text + "\n");
}

// Changes made while events were lost (the queue overflowed while the
// process was stopped), among them a new folder: the folder is watched from
// then on, and both its first file and later edits in it are built.
TEST(Serve, WatchesEveryFolderAgainAfterLostEvents) {
  TempDir tmp;
  fs::path site = tmp / "site", ref = tmp / "ref";
  write_small_site(site);
  fs::copy(site, ref, fs::copy_options::recursive);
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::unique_ptr<EventStream> events = listen_events(p.port);

  long queue = std::stol(read_file("/proc/sys/fs/inotify/max_queued_events"));
  size_t from = event_count(*events);
  ASSERT_EQ(::kill(p.pid, SIGSTOP), 0);
  // Each round queues three events (made, closed after writing, removed).
  fs::path churn = site / "churn.tmp";
  for (long i = 0; i <= queue / 3 + 100; ++i) {
    write_file(site, "churn.tmp", "");
    fs::remove(churn);
  }
  for (const fs::path& dir : {site, ref}) {
    write_file(dir, "pages/late/x.md", "---\ntitle: Late\n---\n");
    write_file(dir, "pages/a.md", "---\ntitle: A changed\nsection-id: guides\n---\nA\n");
  }
  ASSERT_EQ(::kill(p.pid, SIGCONT), 0);
  expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
  ASSERT_TRUE(wait_for_output(p, "Rebuilding: (many files)")) << p.out;

  from = event_count(*events);
  for (const fs::path& dir : {site, ref}) write_file(dir, "pages/late/y.md", "Y\n");
  expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
  from = event_count(*events);
  for (const fs::path& dir : {site, ref}) write_file(dir, "pages/late/x.md", "X again\n");
  expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
}

// An author's save of nav.yml while a rebuild runs is never overwritten nor
// taken for the tool's own write, wherever in the rebuild it falls.
TEST(Serve, KeepsANavSavedDuringARebuild) {
  TempDir tmp;
  fs::path site = tmp / "site", ref = tmp / "ref";
  write_small_site(site);
  write_many_pages(site, 200, "first");
  fs::copy(site, ref, fs::copy_options::recursive);
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::unique_ptr<EventStream> events = listen_events(p.port);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    size_t from = event_count(*events);
    size_t out_from = p.out.size();
    std::string text = "round " + std::to_string(round);
    write_many_pages(site, 200, text);
    write_many_pages(ref, 200, text);
    ASSERT_TRUE(wait_for_output(p, "Rebuilding: ", out_from)) << p.out;
    // Saved as the rebuild reads the pages, or a moment later.
    if (round % 2) ::usleep(20000);
    std::string nav = read_file(site / "nav.yml");
    size_t at = nav.find("defaultname: ");
    ASSERT_NE(at, std::string::npos) << nav;
    nav = nav.substr(0, at) + "defaultname: Mine " + std::to_string(round) +
          nav.substr(nav.find('\n', at));
    write_file(site, "nav.yml", nav);
    write_file(ref, "nav.yml", nav);
    expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
    EXPECT_NE(read_file(site / "nav.yml").find("defaultname: Mine " + std::to_string(round)),
              std::string::npos);
  }
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
}

// A save just before Ctrl+C is built before the process ends.
TEST(Serve, BuildsASaveMadeJustBeforeTheStop) {
  TempDir tmp;
  fs::path site = tmp / "site", ref = tmp / "ref";
  write_small_site(site);
  fs::copy(site, ref, fs::copy_options::recursive);
  using Change = std::function<void(const fs::path&)>;
  struct Step {
    const char* what;
    Change change;
  } steps[] = {
      {"a page", [](const fs::path& r) { write_file(r, "pages/last.md", "---\ntitle: L\n---\n"); }},
      {"nav.yml",
       [](const fs::path& r) {
         write_file(r, "nav.yml",
                    with_replaced(read_file(r / "nav.yml"), "defaultname: Guides",
                                  "defaultname: Last Guides"));
       }},
  };
  for (const char* poll : {"", "--poll"}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + " " + poll);
      std::vector<std::string> args = {"--path", site.string(), "--port", "0"};
      if (*poll) args.push_back(poll);
      ServeProcess p = start_serve(args, in_home(tmp.path));
      ASSERT_GT(p.port, 0) << p.out << p.err;
      step.change(site);
      step.change(ref);
      EXPECT_EQ(stop_serve(p, SIGINT), 0) << p.err;
      EXPECT_TRUE(same_as_build(site, ref, tmp.path)) << p.out;
    }
  }
}

// A rebuild's search.json is written in the background: its line is printed
// once the file is in place, never before.
TEST(Serve, SaysSearchJsonIsWrittenOnceItIs) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_small_site(site);
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  // pages a and b, the post; pages/sub/c.md is in no section
  const size_t first = 4;
  ASSERT_NE(p.out.find("  Wrote search.json (" + std::to_string(first) + " entries)\n"),
            std::string::npos)
      << p.out;
  for (size_t i = 1; i <= 3; ++i) {
    size_t from = p.out.size();
    std::string name = "pages/new" + std::to_string(i) + ".md";
    write_file(site, name, "---\ntitle: New\n---\n");
    ASSERT_TRUE(wait_for_output(
        p, "Build complete.\n  Wrote search.json (" + std::to_string(first + i) + " entries)\n",
        from))
        << p.out;
    EXPECT_NE(read_file(site / "search.json").find("\"file\": \"" + name + "\""),
              std::string::npos);
  }
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
}

// The inotify watches of a process, from its descriptors' information.
size_t inotify_watches(pid_t pid) {
  size_t count = 0;
  std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify") continue;
    std::string info = read_file(proc + "/fdinfo/" + entry.path().filename().string());
    for (size_t at = info.find("inotify wd:"); at != std::string::npos;
         at = info.find("inotify wd:", at + 1))
      ++count;
  }
  return count;
}

// A theme that moves from folder to folder is watched where it is, and the
// watches of the folders it left are given up.
TEST(Serve, ThemeWatchFollowsTheTheme) {
  TempDir tmp;
  fs::path site = tmp / "site", ref = tmp / "ref";
  write_small_site(site);
  auto config = [](const std::string& theme) {
    return "# ustel v0.4\nsitename: Preview\npwa: yes\ntheme: " + theme + "\n";
  };
  for (const char* folder : {"one", "two"})
    write_file(site, std::string("themes/") + folder + "/theme.yml", "font: Serif\n");
  write_file(site, "config.yml", config("themes/one/theme.yml"));
  fs::copy(site, ref, fs::copy_options::recursive);
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::unique_ptr<EventStream> events = listen_events(p.port);
  size_t watches = inotify_watches(p.pid);
  for (const char* folder : {"two", "one"}) {
    SCOPED_TRACE(folder);
    size_t from = event_count(*events);
    for (const fs::path& dir : {site, ref})
      write_file(dir, "config.yml", config(std::string("themes/") + folder + "/theme.yml"));
    expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
    EXPECT_EQ(inotify_watches(p.pid), watches);
    // The theme where it is now is watched: its edit is built.
    from = event_count(*events);
    for (const fs::path& dir : {site, ref})
      write_file(dir, std::string("themes/") + folder + "/theme.yml",
                 "font: Sans\nlogo: assets/missing-" + std::string(folder) + ".png\n");
    expect_rebuilt_as_build(*events, from, site, ref, tmp.path);
  }
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
}

TEST(Serve, TakenPortAndBadPort) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_small_site(site);

  // A port another program listens on.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  int taken = ntohs(addr.sin_port);

  ServeProcess p =
      start_serve({"--path", site.string(), "--port", std::to_string(taken)}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  EXPECT_NE(p.port, taken);
  EXPECT_NE(p.out.find("Warning: port " + std::to_string(taken) + " is in use; serving on port " +
                       std::to_string(p.port) + " instead.\nServing at http://127.0.0.1:" +
                       std::to_string(p.port) + "/ (press Ctrl+C to stop)\n"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
  ::close(sock);

  // Usage errors, and a host that cannot be listened on: nothing is built.
  for (const char* bad_port : {"80000", "abc", ""}) {
    SCOPED_TRACE(bad_port);
    RunResult bad =
        run_ustel({"serve", "--path", site.string(), "--port", bad_port}, in_home(tmp.path));
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "Usage: ustel serve [OPTIONS] [NAME]\nTry 'ustel serve --help' for help.\n\n"
              "Error: Invalid port '" +
                  std::string(bad_port) + "': give a number from 0 to 65535.\n");
  }
  RunResult nowhere =
      run_ustel({"serve", "--path", site.string(), "--host", "nosuch.invalid"}, in_home(tmp.path));
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_EQ(nowhere.err.rfind("Error: Cannot listen on nosuch.invalid: ", 0), 0u) << nowhere.err;
}

// A connection to the server that stays open, for requests sent piece by
// piece and for answers read with a time limit.
struct Client {
  int sock = -1;
  explicit Client(int port) {
    sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(sock);
      sock = -1;
    }
    timeval limit{30, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() {
    if (sock >= 0) ::close(sock);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool send_text(const std::string& text) {
    return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // Reads until `text` has arrived, the connection ends or the limit passes.
  std::string read_until(const std::string& text) {
    std::string got;
    char buf[4096];
    while (got.find(text) == std::string::npos) {
      ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// What a hostile page, or another program on the machine, may send: each
// answer's status and exact body.
TEST(Serve, RefusesHostileRequests) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_small_site(site);
  write_file(site, "sub/index.html", "<p>sub</p>");
  write_file(site, "assets/song.mp3", "0123456789");
  write_file(site, ".git/config", "[remote] url = https://token@example.com/x\n");
  write_file(site, ".env", "SECRET=1\n");
  write_file(site, "pages/.draft.md", "hidden\n");
  write_file(site, ".well-known/security.txt", "Contact: me\n");
  fs::create_directory_symlink(site / ".git", site / "git-link");

  ServeProcess p = start_serve({"--path", site.string(), "--port", "0", "--allow-host",
                                "preview.test", "--allow-host", "box.lan"},
                               in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::string port = std::to_string(p.port);
  std::string search = read_file(site / "search.json");
  std::string index = request(p.port, "GET", "/").body;
  ASSERT_NE(index.find(LIVE_TAG), std::string::npos);

  const std::string NOT_FOUND = "Not Found\n";
  const std::string BAD = "Bad Request\n";
  struct Case {
    std::string what;
    std::string head;  // request line and fields, without the final blank line
    int status;
    std::string body;
    std::string header = "";  // "Name: value" that the answer must carry
  } cases[] = {
      // Hosts: only names no other site can point here, and the ones allowed.
      {"foreign host", "GET /pages/b.md HTTP/1.1\r\nHost: evil.example", 403,
       "Host 'evil.example' is not allowed; to serve it, start ustel serve with --allow-host "
       "evil.example.\n"},
      {"foreign host with port", "GET / HTTP/1.1\r\nHost: evil.example:" + port, 403,
       "Host 'evil.example' is not allowed; to serve it, start ustel serve with --allow-host "
       "evil.example.\n"},
      {"localhost", "GET /pages/b.md HTTP/1.1\r\nHost: LocalHost:" + port, 200,
       read_file(site / "pages/b.md")},
      {"a .localhost name", "GET /pages/b.md HTTP/1.1\r\nHost: app.localhost:" + port, 200,
       read_file(site / "pages/b.md")},
      {"an IPv4 address", "GET /pages/b.md HTTP/1.1\r\nHost: 10.1.2.3", 200,
       read_file(site / "pages/b.md")},
      {"an IPv6 address", "GET /pages/b.md HTTP/1.1\r\nHost: [::1]:" + port, 200,
       read_file(site / "pages/b.md")},
      {"an allowed name", "GET /pages/b.md HTTP/1.1\r\nHost: Box.LAN:" + port, 200,
       read_file(site / "pages/b.md")},
      {"a name ending like localhost", "GET / HTTP/1.1\r\nHost: evillocalhost", 403,
       "Host 'evillocalhost' is not allowed; to serve it, start ustel serve with --allow-host "
       "evillocalhost.\n"},
      {"no host", "GET / HTTP/1.1", 400, "Bad Request: a request needs one Host header.\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example", 400,
       "Bad Request: a request needs one Host header.\n"},
      // Hidden files and folders, however the path is spelled.
      {"a .git file", "GET /.git/config HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {".env", "GET /.env HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {"an encoded dot", "GET /.%67it/config HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {"an encoded leading dot", "GET /%2eenv HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {"a hidden page", "GET /pages/.draft.md HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {"a link to a hidden folder", "GET /git-link/config HTTP/1.1\r\nHost: 127.0.0.1", 404,
       NOT_FOUND},
      {".well-known", "GET /.well-known/security.txt HTTP/1.1\r\nHost: 127.0.0.1", 200,
       "Contact: me\n"},
      // Paths that would redirect off the site.
      {"a // folder", "GET //sub HTTP/1.1\r\nHost: 127.0.0.1", 301, "Moved Permanently\n",
       "Location: /sub/"},
      {"an encoded // folder", "GET /%2F%2Fsub HTTP/1.1\r\nHost: 127.0.0.1", 301,
       "Moved Permanently\n", "Location: /sub/"},
      {"a // host-like path", "GET //evil.example HTTP/1.1\r\nHost: 127.0.0.1", 404, NOT_FOUND},
      {"a bad escape", "GET /%zz HTTP/1.1\r\nHost: 127.0.0.1", 400, BAD},
      {"an absolute URL", "GET http://evil.example/ HTTP/1.1\r\nHost: 127.0.0.1", 400, BAD},
      {"another version", "GET / HTTP/2.0\r\nHost: 127.0.0.1", 400, BAD},
      {"a broken request line", "GET /\r\nHost: 127.0.0.1", 400, BAD},
      // Headers and bodies beyond the bounds.
      {"a huge header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a'),
       431, "Request Header Fields Too Large\n"},
      {"too many headers",
       [] {
         std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1";
         for (int i = 0; i < 200; ++i) head += "\r\nX-" + std::to_string(i) + ": 1";
         return head;
       }(),
       431, "Request Header Fields Too Large\n"},
      {"a huge body announced", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 400000000",
       413, "Request bodies are not accepted.\n"},
      {"a chunked body", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked", 413,
       "Request bodies are not accepted.\n"},
      {"another method", "DELETE /pages/b.md HTTP/1.1\r\nHost: 127.0.0.1", 405,
       "Method Not Allowed\n", "Allow: GET, HEAD"},
      // Ranges: exactly the bytes asked for, or 416, or the whole file.
      {"a range of a file", "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=2-5",
       206, "2345", "Content-Range: bytes 2-5/10"},
      {"a suffix range", "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=-3", 206,
       "789", "Content-Range: bytes 7-9/10"},
      {"a range past the end of a file",
       "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-", 416,
       "Range Not Satisfiable\n", "Content-Range: bytes */10"},
      {"a range past the end in memory",
       "GET /search.json HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100000-", 416,
       "Range Not Satisfiable\n", "Content-Range: bytes */" + std::to_string(search.size())},
      {"a range in memory", "GET /search.json HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=3-20",
       206, search.substr(3, 18), "Content-Range: bytes 3-20/" + std::to_string(search.size())},
      {"a range clipped to the end",
       "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=8-99999999999999999999999",
       206, "89", "Content-Range: bytes 8-9/10"},
      {"a range of index.html", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-5", 206,
       index.substr(0, 6)},
      {"a reversed range", "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-2",
       200, "0123456789"},
      {"several ranges", "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0,2-3",
       200, "0123456789"},
      {"800 ranges of the whole file",
       [] {
         std::string head = "GET /search.json HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-";
         for (int i = 0; i < 799; ++i) head += ",0-";
         return head;
       }(),
       200, search},
      {"several ranges none satisfiable",
       "GET /assets/song.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=20-30,40-", 416,
       "Range Not Satisfiable\n", "Content-Range: bytes */10"},
      // The event stream is for the server's own pages.
      {"events from another origin",
       "GET /__ustel__/events HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: http://evil.example",
       403, "Forbidden: the event stream is for this server's own pages.\n"},
      {"events for a cross-site fetch",
       "GET /__ustel__/events HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nSec-Fetch-Site: cross-site",
       403, "Forbidden: the event stream is for this server's own pages.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(p.port);
    ASSERT_GE(client.sock, 0);
    client.send_text(c.head + "\r\nConnection: close\r\n\r\n");
    std::string raw = client.read_until("\r\n\r\n");
    size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw;
    std::string head = raw.substr(0, end + 2);
    EXPECT_EQ(head.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ") << head;
    size_t length_at = head.find("\r\nContent-Length: ");
    ASSERT_NE(length_at, std::string::npos) << head;
    size_t length = std::stoul(head.substr(length_at + 18));
    std::string body = raw.substr(end + 4);
    while (body.size() < length) {
      char buf[65536];
      ssize_t n = ::recv(client.sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(length, c.body.size());
    EXPECT_EQ(body, c.body);
    if (!c.header.empty()) {
      EXPECT_NE(head.find("\r\n" + c.header + "\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(head.find("Access-Control-"), std::string::npos) << head;
  }
  EXPECT_EQ(stop_serve(p, SIGTERM), 0);
}

// Open pages, slow clients and idle connections take no thread: a request
// is still answered at once (the bound only tells a hang from an answer).
TEST(Serve, AnswersUnderManyStreamsAndSlowClients) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_small_site(site);
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, in_home(tmp.path));
  ASSERT_GT(p.port, 0) << p.out << p.err;
  std::vector<std::unique_ptr<Client>> clients;
  auto open = [&](const std::string& text) {
    clients.push_back(std::make_unique<Client>(p.port));
    clients.back()->send_text(text);
    return clients.back().get();
  };
  for (int i = 0; i < 100; ++i) {
    Client* c = open("GET /__ustel__/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(c->read_until("retry: 1000").find("retry: 1000"), std::string::npos);
  }
  for (int i = 0; i < 40; ++i) open("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  for (int i = 0; i < 50; ++i) {
    Client* c = open("GET /pages/b.md HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(c->read_until("Beta\n").find("Beta\n"), std::string::npos);
  }
  for (int i = 0; i < 40; ++i) clients[100 + i]->send_text("a");  // still slowly coming

  auto before = std::chrono::steady_clock::now();
  Response index = request(p.port, "GET", "/");
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(index.status, 200);
  EXPECT_LT(took, std::chrono::seconds(2));

  // Every stream still hears of a rebuild; one closed meanwhile is dropped.
  clients[0].reset();
  write_file(site, "pages/b.md", "---\ntitle: B2\n---\nBeta\n");
  for (int i = 1; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(clients[i]->read_until("event: reload").find("event: reload"), std::string::npos);
  }
  EXPECT_EQ(stop_serve(p, SIGTERM), 0);
}

}  // namespace
}  // namespace ustel::test
