// The preview session: build the site, publish it on a local address, and
// rebuild it (only what changed) and reload open pages on every save until
// stopped.
#include "serve/session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "build/nav_yml.h"
#include "build/pipeline.h"
#include "build/search_index.h"
#include "build/strict.h"
#include "serve/file_watch.h"
#include "serve/kept_scan.h"
#include "serve/preview_server.h"
#include "site/display.h"
#include "site/theme_path.h"
#include "util/background_writer.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/file_digest.h"
#include "util/http_server.h"
#include "util/interrupt.h"
#include "util/parallel.h"
#include "util/pieced_file.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// A burst of changes (an editor's save-by-rename, a checkout of many files)
// ends after this long without another one; then one rebuild runs.
constexpr int QUIET_MS = 30;
constexpr const char* LOCAL_HOSTS[] = {"127.0.0.1", "localhost", "::1"};
constexpr int PORT_TRIES = 10;  // next ports tried when the asked one is taken
constexpr int POLL_MS = 500;    // between looks at the folders, where inotify is not used

// What the changes seen so far ask of the next rebuild. Content paths stay
// here until a rebuild has taken them into the kept scan, so a rebuild that
// fails early (a broken config.yml) loses none of them.
struct Pending {
  bool rebuild = false;
  bool rescan_all = false;
  bool assets = false;               // something under assets/ changed
  std::vector<std::string> content;  // site-relative, under pages/, posts/ or assets/
  std::string first;                 // the first change, for the progress line
  std::set<std::string> paths;       // every path changed, counted once
  size_t count = 0;                  // changes seen, counted as often as they come
};

// nav.yml as the last build left it, read back while the server waits, so
// that the next rebuild does not parse it again unless it was edited since.
// Once read back its bytes go: the file is known by their digest, as the
// navigation stage knows the nav.yml it read (on a large site they are
// megabytes, held through every rebuild).
struct WrittenNav {
  FileDigest written;
  std::string bytes;                    // until read back
  std::optional<ExistingNavRead> read;  // nullopt until read back
};

struct Session {
  fs::path site;
  FileWatch watch;
  bool limit_told = false;        // the watch limit was reported
  std::optional<fs::path> theme;  // the theme file, when the configuration names one
  int theme_wd = -1;              // a watch of the theme's folder that nothing else needs
  bool pwa = false;               // the last configuration read asks for the web app files
  std::optional<WrittenNav> nav;  // none when the last build left no readable nav.yml
  Pending pending;
};

bool _same_bytes(const FileDigest& a, const FileDigest& b) {
  return a.digest == b.digest && a.length == b.length;
}

// nav.yml's digest, when it can be read to its end.
std::optional<FileDigest> _nav_on_disk(const Session& s) {
  std::optional<FileDigest> now = digest_file(s.site / "nav.yml");
  if (now && !now->complete) now.reset();
  return now;
}

bool _nav_is_as_written(const Session& s, const std::optional<FileDigest>& now) {
  return s.nav ? now && _same_bytes(*now, s.nav->written) : !now;
}

// `written` is what the navigation stage wrote; empty when the build
// stopped before it, leaving nav.yml as it was.
void _note_nav_written(Session& s, std::string& written) {
  if (written.empty()) return;
  FileDigest digest = digest_bytes(written);
  // The same bytes: their reading still holds, when it is there.
  if (s.nav && _same_bytes(s.nav->written, digest) && s.nav->read) return;
  s.nav = WrittenNav{digest, std::move(written), std::nullopt};
}

// Read a piece at a time when the bytes are the memo's last text: the
// whole parsed document of a large site's nav.yml took more memory than
// anything a rebuild holds at once.
// Once a rebuild has taken the reading, the bytes are gone with it: when
// that rebuild wrote no nav.yml (it failed first), there is nothing to read
// back, and the next rebuild reads the file itself.
void _read_back_nav(Session& s, const PageNavMemo& memo) {
  if (!s.nav || s.nav->read || s.nav->bytes.empty()) return;
  s.nav->read = read_nav_written(s.nav->bytes, memo);
  std::string().swap(s.nav->bytes);
}

// The reading of nav.yml for the next rebuild, when the file is still as the
// last build left it; taken, not copied (it is large for a large site), and
// read back again while the server waits. One with a problem is left for the
// navigation stage, which reports it.
std::optional<ExistingNavRead> _take_unchanged_nav(Session& s) {
  if (!s.nav || !s.nav->read || s.nav->read->problem) return std::nullopt;
  if (!_nav_is_as_written(s, _nav_on_disk(s))) return std::nullopt;
  std::optional<ExistingNavRead> read = std::move(s.nav->read);
  s.nav->read.reset();
  return read;
}

void _watch_content(Session& s, const char* folder) {
  std::error_code ec;
  if (fs::is_directory(s.site / folder, ec)) watch_folder(s.watch, s.site / folder, true);
}

// The theme file may lie anywhere in the site; its folder is watched for it,
// on a watch of its own only when no other watch covers that folder. That
// watch is given up when the theme moves, so moves do not pile watches up.
void _watch_theme_folder(Session& s) {
  if (s.theme_wd >= 0) {
    auto it = s.watch.folders.find(s.theme_wd);
    if (it != s.watch.folders.end() && s.theme &&
        fs::path(it->second.path) == s.theme->parent_path())
      return;
    // Unless a content folder's watch has taken it over meanwhile.
    if (it != s.watch.folders.end() && !it->second.recursive) unwatch_folder(s.watch, s.theme_wd);
    s.theme_wd = -1;
  }
  if (!s.theme) return;
  size_t before = s.watch.folders.size();
  int wd = watch_folder(s.watch, s.theme->parent_path(), false);
  if (wd >= 0 && s.watch.folders.size() > before) s.theme_wd = wd;
}

void _watch_theme(Session& s, const Value& cfg) {
  s.theme.reset();
  if (std::optional<std::string> rel = theme_path_text(cfg))
    s.theme = site_file(s.site, *rel).lexically_normal();
  _watch_theme_folder(s);
}

void _tell_watch_limit(Session& s) {
  if (!s.watch.limit_reached || s.limit_told) return;
  s.limit_told = true;
  print_line(
      "Warning: some folders cannot be watched (the system's inotify watch limit is reached); "
      "changes in them start no rebuild. Raise fs.inotify.max_user_watches, or run serve with "
      "--poll.",
      Colour::yellow);
}

void _watch_folders(Session& s) {
  watch_folder(s.watch, s.site,
               false);  // config.yml, nav.yml, and the folders below coming and going
  for (const char* folder : {"pages", "posts", "assets"}) _watch_content(s, folder);
}

void _watch_site(Session& s, const Value& cfg) {
  _watch_folders(s);
  _watch_theme(s, cfg);
  _tell_watch_limit(s);
}

// Events were lost: folders made meanwhile are not watched, and those moved
// meanwhile are known under their old names. Every folder is watched again
// on a fresh watch, set up before the old one is closed so that no change
// falls between them; the rebuild then scans everything again.
void _watch_again(Session& s) {
  if (s.watch.poll_ms) return;  // looking loses nothing
  FileWatch fresh;
  try {
    fresh = open_file_watch();
  } catch (const std::system_error&) {
    return;  // the old watch stays; the full scan still catches up
  }
  fresh.wake_fd = s.watch.wake_fd;
  std::swap(s.watch, fresh);
  s.theme_wd = -1;
  _watch_folders(s);
  _watch_theme_folder(s);
  _tell_watch_limit(s);
  close_file_watch(fresh);
}

void _note(Pending& p, const std::string& what) {
  if (p.count++ == 0) p.first = what;
  p.paths.insert(what);
  p.rebuild = true;
}

// Sorts one change into what the next rebuild must do. The tool's own
// writes (search.json, manifest.json, service-worker.js, temporary files,
// and nav.yml as the last build wrote it) are not changes.
void _classify(Session& s, const WatchEvent& event) {
  Pending& p = s.pending;
  if (event.overflow) {
    _watch_again(s);
    p.rescan_all = true;
    p.assets = true;
    _note(p, "(many files)");
    return;
  }
  if (s.theme && event.path == *s.theme) {
    // The theme file may itself lie under assets/ and be referenced.
    p.assets = true;
    _note(p, event.path.lexically_relative(s.site).generic_string());
    return;
  }
  fs::path rel_path = event.path.lexically_relative(s.site);
  std::string rel = rel_path.generic_string();
  if (rel.empty() || rel == "." || rel.rfind("..", 0) == 0) return;
  std::string top = rel.substr(0, rel.find('/'));
  if (top == "pages" || top == "posts" || top == "assets") {
    if (rel == top) _watch_content(s, top.c_str());  // the folder itself came back
    p.content.push_back(rel);
    if (top == "assets") p.assets = true;
    _note(p, rel);
  } else if (rel == "config.yml") {
    _note(p, rel);
  } else if (rel == "index.html") {
    // Its bytes are part of the web app's cache name.
    if (s.pwa) _note(p, rel);
  } else if (rel == "nav.yml") {
    if (!_nav_is_as_written(s, _nav_on_disk(s))) _note(p, rel);
  }
}

// inotify, unless asked to look instead or where it cannot be had.
FileWatch _open_watch(bool poll) {
  if (poll) return open_polling_watch(POLL_MS);
  try {
    return open_file_watch();
  } catch (const std::system_error& e) {
    print_line("Warning: cannot watch the site for changes with inotify (" + e.code().message() +
                   "); looking for them every 0.5 s instead, as --poll does.",
               Colour::yellow);
    return open_polling_watch(POLL_MS);
  }
}

void _collect(Session& s, int timeout_ms) {
  for (const WatchEvent& event : read_watch_events(s.watch, timeout_ms)) _classify(s, event);
}

// Every stage after the configuration, over the kept scan; the content
// changes are taken into the scan first. Returns search.json, not written.
std::shared_ptr<const PiecedFile> _build_over(Session& s, BuildState& state, KeptScan& kept,
                                              std::optional<ExistingNavRead> previous_nav,
                                              const OutputsReady& ready,
                                              const PlaceSearch& place_search) {
  refresh_kept_scan(kept, state, s.pending.content, s.pending.rescan_all);
  if (s.pending.assets) note_asset_change(kept);
  s.pending.content.clear();
  s.pending.rescan_all = false;
  s.pending.assets = false;
  _watch_theme(s, state.cfg);
  return finish_build_from_kept(state, kept, std::move(previous_nav), ready, place_search);
}

// The files a build hands to the background writer (nav.yml and the web app
// files are written by the build itself, so that an author's edit of
// nav.yml is told apart from the tool's own write exactly as before, and no
// late write can replace it).
FilesToWrite _files_of_build(const Session& s, long number,
                             std::shared_ptr<const PiecedFile> search, size_t entries) {
  FilesToWrite files;
  files.number = number;
  files.files.emplace_back(s.site / "search.json", std::move(search));
  files.written_line = search_written_line(entries);
  return files;
}

// A rebuild's outputs are served from memory and the pages told to reload
// at once; the disk catches up in the background.
void _rebuild(Session& s, KeptScan& kept, PreviewServer& server, BackgroundWriter& writer,
              long& number) {
  std::string progress = "Rebuilding: " + s.pending.first;
  if (s.pending.paths.size() > 1)
    progress += " and " + std::to_string(s.pending.paths.size() - 1) + " more";
  s.pending.rebuild = false;
  s.pending.count = 0;
  s.pending.paths.clear();
  print_line(progress);
  BuildState state;
  try {
    state = start_build(s.site);
    s.pwa = yes_flag(find_member(state.cfg, "pwa"));
    // Pages reload as soon as the new files can be served; the warnings
    // are printed meanwhile.
    // search.json is written in the background; its line is printed once
    // it is in place.
    size_t entries = 0;
    std::shared_ptr<const PiecedFile> search = _build_over(
        s, state, kept, _take_unchanged_nav(s),
        [&](const std::shared_ptr<const PiecedFile>& made) {
          publish_generated(server, "/search.json", made);
          announce_rebuild(server, ++number);
        },
        [&entries](const std::shared_ptr<const PiecedFile>&, size_t n) { entries = n; });
    print_line("Build complete.", Colour::green);
    post_files(writer, _files_of_build(s, number, std::move(search), entries));
  } catch (...) {
    std::string message;
    print_error_line(current_failure_line(&message));
    announce_failure(server, message);
  }
  _note_nav_written(s, state.nav_yml);
}

std::string _url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Listening on every address: the ones a browser can open, this machine's
// loopback first. Link-local IPv6 addresses need a zone and are left out.
std::vector<std::string> _reachable_hosts(const std::string& host) {
  bool v6 = host == "::";
  std::vector<std::string> out = {v6 ? "::1" : "127.0.0.1"};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
    } else if (v6 && a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    if (*text && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

void serve_site(const ServeSettings& options) {
  int port = options.port;
  Session s;
  s.site = options.site;
  install_quiet_stop_handlers();
  keep_freed_memory();
  // A host that cannot be listened on fails before anything is built.
  ListenResult listening = listen_on(options.host, port, PORT_TRIES);
  if (listening.fds.empty())
    throw CommandError{"Cannot listen on " + options.host + ": " + listening.error + "."};

  size_t warnings_before = warning_count();
  print_line("Building: " + s.site.string());
  BuildState state = start_build(s.site);
  s.pwa = yes_flag(find_member(state.cfg, "pwa"));
  // Watching starts before the scan, so that no save made during the first
  // build goes unnoticed.
  s.watch = _open_watch(options.poll);
  _watch_site(s, state.cfg);
  KeptScan kept = keep_scan(s.site, state.known_codes);
  // The first build's files are on disk before anything is served, as
  // after `ustel build`, and written in the same order.
  std::shared_ptr<const PiecedFile> search = finish_build_from_kept(
      state, kept, std::nullopt, {}, [&s](const std::shared_ptr<const PiecedFile>& made, size_t n) {
        write_pieced_file_atomic(s.site / "search.json", *made);
        print_line(search_written_line(n));
      });
  // Under --strict a first build with warnings ends the command, as build does.
  if (options.strict) finish_strict_build(strict_inputs(state), warnings_before);
  print_line("Build complete.", Colour::green);
  _note_nav_written(s, state.nav_yml);
  _read_back_nav(s, *kept.nav_memo);
  release_free_memory_once();

  bool local = false;
  for (const char* h : LOCAL_HOSTS) local = local || options.host == h;
  if (!local)
    print_line(
        "Warning: listening on " + options.host + ": the site is reachable from the network.",
        Colour::yellow);
  if (port != 0 && listening.port != port)
    print_line("Warning: port " + std::to_string(port) + " is in use; serving on port " +
                   std::to_string(listening.port) + " instead.",
               Colour::yellow);
  std::vector<std::string> allowed = options.allowed_hosts;
  allowed.push_back(options.host);
  PreviewServer& server =
      *start_preview_server(s.site, std::move(listening.fds), std::move(allowed)).server;
  publish_generated(server, "/search.json", std::move(search));
  BackgroundWriter& writer =
      start_background_writer([&server](long number, const std::string* error) {
        if (!error) return announce_written(server, number);
        print_error_line("ustel: " + *error);
        announce_failure(server, *error);
      });
  // From here on a stop lets the last build's files reach the disk first.
  s.watch.wake_fd = install_deferred_stop_handlers();
  std::string port_text = std::to_string(listening.port);
  std::vector<std::string> hosts = {options.host};
  if (options.host == "0.0.0.0" || options.host == "::") hosts = _reachable_hosts(options.host);
  for (size_t i = 1; i < hosts.size(); ++i)
    print_line("Also at http://" + _url_host(hosts[i]) + ":" + port_text + "/");
  print_line("Serving at http://" + _url_host(hosts[0]) + ":" + port_text +
             "/ (press Ctrl+C to stop)");

  long number = 0;
  while (!stop_requested()) {
    _read_back_nav(s, *kept.nav_memo);
    _collect(s, -1);
    if (!s.pending.rebuild) continue;
    // One rebuild per burst: wait until the changes stop for a moment (once
    // a stop is asked, the wait ends at once).
    for (size_t before = 0; before != s.pending.count;) {
      before = s.pending.count;
      _collect(s, QUIET_MS);
    }
    _rebuild(s, kept, server, writer, number);
  }
  // A save made just before the stop, or during the last rebuild, is built
  // before the process ends.
  _collect(s, 0);
  if (s.pending.rebuild) _rebuild(s, kept, server, writer, number);
  wait_until_written(writer);
  std::fflush(nullptr);
  // The server's threads are still answering: end without unwinding them.
  ::_exit(0);
}

}  // namespace ustel
