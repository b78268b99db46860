// The installable web app files: the manifest and a service worker that
// caches the site's own files so it keeps working offline.
#include "build/pwa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "site/display.h"
#include "site/json_text.h"
#include "site/theme_path.h"
#include "site/version.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/file_digest.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// A present key wins even when its value is null.
Value _setting(const Value& cfg, std::string_view key, const Value& fallback) {
  const Value* v = find_member(cfg, key);
  return v ? *v : fallback;
}

Value _manifest(const fs::path& site_path, const Value& cfg) {
  Value app_name = _setting(cfg, "pwa-name", _setting(cfg, "sitename", Value{"Ustel Site"}));
  Value short_name = _setting(cfg, "pwa-shortname", app_name);
  Value colour = _setting(cfg, "pwa-colour", Value{"#2563EB"});
  std::string icon_path =
      "assets/images/" + display_text(_setting(cfg, "favicon", Value{"favicon.png"}));

  Sequence icons;
  std::error_code ec;
  if (fs::exists(site_file(site_path, icon_path), ec)) {
    for (const char* sizes : {"192x192", "512x512"}) {
      Mapping icon;
      icon.items = {
          {"src", icon_path}, {"sizes", sizes}, {"type", "image/png"}, {"purpose", "any"}};
      icons.push_back(std::move(icon));
    }
  }

  Mapping m;
  m.items = {{"id", "/"},
             {"name", app_name},
             {"short_name", short_name},
             {"start_url", "./"},
             {"display", "standalone"},
             {"background_color", "#ffffff"},
             {"theme_color", colour},
             {"icons", std::move(icons)}};
  return m;
}

// A regular file's digest, read in fixed-size pieces so a large asset never
// sits in memory whole; nullopt for anything else (missing, a folder, no
// permission). A named pipe or device under assets/ is opened without
// blocking and then refused, so it cannot stall the build. `st` receives the
// file's status.
std::optional<PwaFileDigest> _digest_file(const fs::path& path, std::vector<char>& buf,
                                          struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  PwaFileDigest digest = digest_open_file(fd, buf);
  ::close(fd);
  return digest;
}

// Longer than the file system's clock tick.
constexpr long long SETTLED_NS = 50'000'000;

bool _changed_before(const struct timespec& changed, const struct timespec& started) {
  long long c = changed.tv_sec * 1'000'000'000LL + changed.tv_nsec;
  long long s = started.tv_sec * 1'000'000'000LL + started.tv_nsec;
  return c + SETTLED_NS < s;
}

bool _same_stamp(const struct stat& a, const PwaKeptDigest& b) {
  return a.st_dev == b.dev && a.st_ino == b.ino && a.st_size == b.size &&
         a.st_mtim.tv_sec == b.mtime_sec && a.st_mtim.tv_nsec == b.mtime_nsec &&
         a.st_ctim.tv_sec == b.ctime_sec && a.st_ctim.tv_nsec == b.ctime_nsec;
}

// The same, taken from `kept` when the file's identity, size and times are
// those it had when it was last read; `fresh` receives what holds now.
std::optional<PwaFileDigest> _digest_file_kept(const std::string& url, const fs::path& path,
                                               std::vector<char>& buf, const PwaDigests& kept,
                                               PwaDigests& fresh, const struct timespec& started) {
  struct stat st {};
  auto it = kept.by_path.find(url);
  if (it != kept.by_path.end() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      _same_stamp(st, it->second)) {
    fresh.by_path.emplace(url, it->second);
    return it->second.file;
  }
  std::optional<PwaFileDigest> d = _digest_file(path, buf, st);
  // File times advance in clock ticks: a file changed just before it was
  // read may change again with the same times, so its digest is not kept.
  if (d && d->complete && _changed_before(st.st_ctim, started))
    fresh.by_path.emplace(url,
                          PwaKeptDigest{*d, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
  return d;
}

// search.json's part in the cache name. The file is made from files that are
// all on the list (config.yml, nav.yml and every Markdown file below pages/
// and posts/, drafts included), by this version of the tool: it changes only
// when one of them does or the tool does. So the version stands for it, and
// no rebuild digests the whole index (hundreds of megabytes on a large site)
// again for one edited page.
PwaFileDigest _search_json_part() {
  std::string_view made_by = CLI_VERSION;
  PwaFileDigest d;
  d.digest = XXH3_64bits(made_by.data(), made_by.size());
  d.length = 0;
  d.complete = true;
  return d;
}

const std::vector<std::string> EMPTY_FOLDER_FILES;

using HashState = std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)>;

HashState _start_name() {
  HashState state(XXH3_createState(), &XXH3_freeState);
  if (!state) throw std::bad_alloc();
  XXH3_64bits_reset(state.get());
  return state;
}

// One listed file in the name's hash: its path, then its digest, its
// length and whether it was read to the end; a file that cannot be read is
// one byte 0.
void _hash_entry(XXH3_state_t* state, std::string_view url, const std::optional<PwaFileDigest>& d) {
  // Paths never hold a NUL byte, so it ends each path unambiguously.
  XXH3_64bits_update(state, url.data(), url.size());
  const char end_of_path = '\0';
  XXH3_64bits_update(state, &end_of_path, 1);
  std::array<unsigned char, 18> record{};
  record[0] = d ? 1 : 0;
  if (d) {
    for (int i = 0; i < 8; ++i) {
      record[1 + i] = static_cast<unsigned char>(d->digest >> (8 * i));
      record[9 + i] = static_cast<unsigned char>(d->length >> (8 * i));
    }
    record[17] = d->complete ? 1 : 2;
  }
  XXH3_64bits_update(state, record.data(), d ? record.size() : 1);
}

std::string _finish_name(XXH3_state_t* state) {
  auto low = static_cast<unsigned>(XXH3_64bits_digest(state) & 0xffffffffu);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", low);
  return std::string("ustel-") + hex;
}

struct timespec _now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// "ustel-" and eight hex digits of a hash over the sorted list and a digest
// of each listed file's bytes (search.json aside, above). The same site gives
// the same name on every build; any edit, addition or removal of a cached
// file gives a new one, so the new worker replaces the old cache instead of
// serving stale pages. Digests of the files rather than their bytes let
// `serve` keep them from one rebuild to the next.
std::string _cache_name(const fs::path& site_path, const std::vector<std::string>& list,
                        const KnownDigests* known) {
  // Views, not copies: a large site lists tens of thousands of paths.
  std::vector<std::string_view> urls(list.begin(), list.end());
  std::sort(urls.begin(), urls.end());
  HashState state = _start_name();
  std::vector<char> buf(1 << 16);
  for (std::string_view url : urls) {
    std::optional<PwaFileDigest> d;
    KnownDigests::const_iterator found;
    if (url == "search.json") {
      d = _search_json_part();
    } else if (known && (found = known->find(url)) != known->end()) {
      d = found->second;
    } else {
      struct stat st {};
      d = _digest_file(site_file(site_path, std::string(url)), buf, st);
    }
    _hash_entry(state.get(), url, d);
  }
  return _finish_name(state.get());
}

// The worker stores each listed file on its own, so one file the server
// cannot deliver does not abort the whole install; and a page navigation
// that finds neither cache nor network gets the cached index.html, which
// is what lets the installed app start offline from its "./" start URL.
constexpr std::string_view SERVICE_WORKER_HEAD =
    "// ustel service worker \xE2\x80\x94 generated by ustel build\n"
    "const CACHE_NAME = '";
constexpr std::string_view SERVICE_WORKER_MIDDLE =
    "';\n"
    "const PRECACHE_URLS = ";
constexpr std::string_view SERVICE_WORKER_TAIL = R"(;

self.addEventListener('install', event => {
  event.waitUntil(
    caches.open(CACHE_NAME).then(cache => Promise.all(PRECACHE_URLS.map(url => cache.add(url).catch(() => {}))))
  );
  self.skipWaiting();
});

self.addEventListener('activate', event => {
  event.waitUntil(
    caches.keys().then(keys =>
      Promise.all(keys.filter(k => k !== CACHE_NAME).map(k => caches.delete(k)))
    )
  );
  self.clients.claim();
});

self.addEventListener('fetch', event => {
  if (event.request.method !== 'GET') return;
  event.respondWith(
    caches.match(event.request).then(cached => cached || fetch(event.request).catch(error => {
      if (event.request.mode !== 'navigate') throw error;
      return caches.match('index.html').then(page => page || Promise.reject(error));
    }))
  );
});
)";

// The list as a JSON array of strings, as the JSON text form writes one,
// straight from the paths (the list is never empty).
void _append_url_array(std::string& out, const std::vector<std::string>& urls) {
  out.push_back('[');
  for (size_t i = 0; i < urls.size(); ++i) {
    out.append(i ? ",\n  " : "\n  ");
    append_json_string(out, urls[i], NonAscii::keep);
  }
  out.append("\n]");
}

}  // namespace

std::vector<std::string> precache_list(const fs::path& site_path, const Value& cfg,
                                       const std::vector<std::string>* folder_files) {
  std::vector<std::string> list = {"index.html", "config.yml", "nav.yml", "search.json"};
  if (std::optional<std::string> theme = theme_path_text(cfg)) {
    std::error_code ec;
    if (fs::exists(site_file(site_path, *theme), ec) &&
        std::find(list.begin(), list.end(), *theme) == list.end())
      list.push_back(std::move(*theme));
  }
  // The folders' files are distinct paths below three distinct folders: only
  // the entries before them can repeat one.
  const size_t head = list.size();
  auto add = [&](std::string&& path) {
    auto head_end = list.begin() + static_cast<std::ptrdiff_t>(head);
    if (std::find(list.begin(), head_end, path) == head_end) list.push_back(std::move(path));
  };
  if (folder_files) {
    list.reserve(head + folder_files->size());
    for (const std::string& path : *folder_files) add(std::string(path));
    return list;
  }
  for (const char* folder : {"pages", "posts", "assets"}) {
    std::vector<std::string> files = files_in_path_order(site_path, folder);
    list.reserve(list.size() + files.size());
    for (std::string& path : files) add(std::move(path));
  }
  return list;
}

namespace {

void _write_manifest(const fs::path& site_path, const Value& cfg) {
  write_file_atomic(site_path / "manifest.json",
                    to_json_text(_manifest(site_path, cfg), NonAscii::keep));
  print_line("  Wrote manifest.json");
}

void _write_worker(const fs::path& site_path, const std::string& cache_name,
                   const std::string& urls_json) {
  std::string worker;
  worker.reserve(urls_json.size() + 2048);
  worker.append(SERVICE_WORKER_HEAD);
  worker.append(cache_name);
  worker.append(SERVICE_WORKER_MIDDLE);
  worker.append(urls_json);
  worker.append(SERVICE_WORKER_TAIL);
  write_file_atomic(site_path / "service-worker.js", worker);
  print_line("  Wrote service-worker.js (cache: " + cache_name + ")");
}

// The kept list made again from the folder files: its order, its text, and
// no entry's part known yet.
void _remake_list(const fs::path& site_path, const Value& cfg, PwaKept& kept,
                  const std::vector<std::string>& folder_files) {
  kept.list = precache_list(site_path, cfg, &folder_files);
  kept.order.resize(kept.list.size());
  for (uint32_t i = 0; i < kept.order.size(); ++i) kept.order[i] = i;
  std::sort(kept.order.begin(), kept.order.end(),
            [&kept](uint32_t a, uint32_t b) { return kept.list[a] < kept.list[b]; });
  kept.urls_json.clear();
  _append_url_array(kept.urls_json, kept.list);
  kept.parts.assign(kept.list.size(), std::nullopt);
  kept.from_scan.assign(kept.list.size(), 0);
}

// Whether the list would start as the kept one does: the fixed paths, then
// the theme when it names a file that is there.
bool _same_head(const fs::path& site_path, const Value& cfg, const PwaKept& kept) {
  std::vector<std::string> head = precache_list(site_path, cfg, &EMPTY_FOLDER_FILES);
  return kept.list.size() >= head.size() && std::equal(head.begin(), head.end(), kept.list.begin());
}

}  // namespace

void generate_pwa(const fs::path& site_path, const Value& cfg, const KnownDigests* known) {
  _write_manifest(site_path, cfg);
  std::vector<std::string> urls = precache_list(site_path, cfg);
  std::string urls_json;
  _append_url_array(urls_json, urls);
  _write_worker(site_path, _cache_name(site_path, urls, known), urls_json);
}

void generate_pwa_kept(const fs::path& site_path, const Value& cfg, PwaKept& kept,
                       const PwaKeptSources& sources, const PwaFileDigest& nav_digest) {
  _write_manifest(site_path, cfg);
  // Every entry's part is found again when the list changed; otherwise only
  // those of the Markdown files read again, and of the files known by their
  // stamps (a stat each).
  const uint64_t list_version = sources.list_version();
  bool remade = kept.made_from != list_version || !_same_head(site_path, cfg, kept);
  std::unordered_set<std::string_view> rescanned(kept.rescanned.begin(), kept.rescanned.end());
  KnownDigests all;
  if (remade) {
    _remake_list(site_path, cfg, kept, sources.folder_files());
    all = sources.all_scanned();
  }
  std::vector<char> buf(1 << 16);
  PwaDigests fresh;
  const struct timespec started = _now();
  for (size_t i = 0; i < kept.list.size(); ++i) {
    const std::string& url = kept.list[i];
    std::optional<PwaFileDigest>& part = kept.parts[i];
    if (url == "search.json") {
      part = _search_json_part();
      continue;
    }
    if (url == "nav.yml") {
      part = nav_digest;
      continue;
    }
    if (kept.from_scan[i] && !rescanned.count(url)) continue;
    std::optional<PwaFileDigest> scanned;
    if (remade) {
      auto found = all.find(url);
      if (found != all.end()) scanned = found->second;
    } else if (rescanned.count(url)) {
      scanned = sources.scanned(url);
    }
    kept.from_scan[i] = scanned.has_value();
    part = scanned ? scanned
                   : _digest_file_kept(url, site_file(site_path, url), buf, kept.stamped, fresh,
                                       started);
  }
  kept.stamped = std::move(fresh);
  std::vector<std::string>().swap(kept.rescanned);  // its room too: it held every file once
  kept.made_from = list_version;

  HashState state = _start_name();
  for (uint32_t i : kept.order) _hash_entry(state.get(), kept.list[i], kept.parts[i]);
  _write_worker(site_path, _finish_name(state.get()), kept.urls_json);
}

void run_pwa_stage(const fs::path& site_path, const Value& cfg) {
  if (yes_flag(find_member(cfg, "pwa"))) generate_pwa(site_path, cfg);
}

}  // namespace ustel
