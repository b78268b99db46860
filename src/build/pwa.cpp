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
#include <memory>
#include <system_error>
#include <unordered_set>

#include "build/pipeline.h"
#include "site/display.h"
#include "site/json_text.h"
#include "site/theme_path.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/text_file.h"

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

// The length closes a file's bytes, so content cannot slide between
// neighbouring entries and still give the same stream.
void _hash_end_of_file(XXH3_state_t* state, unsigned long long total, bool ok) {
  std::array<unsigned char, 9> tail{};
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(total >> (8 * i));
  tail[8] = ok ? 1 : 2;
  XXH3_64bits_update(state, tail.data(), tail.size());
}

// Feeds a regular file's bytes to the hash in fixed-size pieces, so a large
// asset never sits in memory whole. Returns false for anything else (missing,
// a folder, no permission). A named pipe or device under assets/ is opened
// without blocking and then refused, so it cannot stall the build.
bool _hash_file(XXH3_state_t* state, const fs::path& path, std::vector<char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  unsigned long long total = 0;
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    XXH3_64bits_update(state, buf.data(), static_cast<size_t>(n));
    total += static_cast<unsigned long long>(n);
  }
  ::close(fd);
  _hash_end_of_file(state, total, ok);
  return true;
}

// The file's bytes held in memory, hashed as _hash_file hashes them on disk.
void _hash_pieces(XXH3_state_t* state, const PiecedFile& file) {
  std::string scratch;
  for (const Piece& piece : file.pieces) {
    std::string_view bytes = piece_bytes(*piece, scratch);
    XXH3_64bits_update(state, bytes.data(), bytes.size());
  }
  _hash_end_of_file(state, file.size, true);
}

// "ustel-" and eight hex digits of a hash over the sorted list and the
// contents of the listed files. The same site gives the same name on every
// build; any edit, addition or removal of a cached file gives a new one, so
// the new worker replaces the old cache instead of serving stale pages.
std::string _cache_name(const fs::path& site_path, std::vector<std::string> urls,
                        const PiecedFile* search_json) {
  std::sort(urls.begin(), urls.end());
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                        &XXH3_freeState);
  if (!state) throw std::bad_alloc();
  XXH3_64bits_reset(state.get());
  std::vector<char> buf(1 << 16);
  for (const std::string& url : urls) {
    // Paths never hold a NUL byte, so it ends each path unambiguously.
    XXH3_64bits_update(state.get(), url.data(), url.size());
    const char end_of_path = '\0';
    XXH3_64bits_update(state.get(), &end_of_path, 1);
    if (search_json && url == "search.json") {
      _hash_pieces(state.get(), *search_json);
    } else if (!_hash_file(state.get(), site_file(site_path, url), buf)) {
      const char absent = '\0';
      XXH3_64bits_update(state.get(), &absent, 1);
    }
  }
  auto low = static_cast<unsigned>(XXH3_64bits_digest(state.get()) & 0xffffffffu);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", low);
  return std::string("ustel-") + hex;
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

}  // namespace

std::vector<std::string> precache_list(const fs::path& site_path, const Value& cfg) {
  std::vector<std::string> list = {"index.html", "config.yml", "nav.yml", "search.json"};
  std::unordered_set<std::string> listed(list.begin(), list.end());
  auto add = [&](const std::string& path) {
    if (listed.insert(path).second) list.push_back(path);
  };
  if (std::optional<std::string> theme = theme_path_text(cfg)) {
    std::error_code ec;
    if (fs::exists(site_file(site_path, *theme), ec)) add(*theme);
  }
  for (const char* folder : {"pages", "posts", "assets"})
    for (const std::string& path : files_in_path_order(site_path, folder)) add(path);
  return list;
}

void generate_pwa(const fs::path& site_path, const Value& cfg, const PiecedFile* search_json) {
  write_file_atomic(site_path / "manifest.json",
                    to_json_text(_manifest(site_path, cfg), NonAscii::keep));
  print_line("  Wrote manifest.json");

  std::vector<std::string> urls = precache_list(site_path, cfg);
  std::string cache_name = _cache_name(site_path, urls, search_json);
  Sequence url_values(urls.begin(), urls.end());
  std::string worker;
  worker.append(SERVICE_WORKER_HEAD);
  worker.append(cache_name);
  worker.append(SERVICE_WORKER_MIDDLE);
  worker.append(to_json_text(Value{std::move(url_values)}, NonAscii::keep));
  worker.append(SERVICE_WORKER_TAIL);
  write_file_atomic(site_path / "service-worker.js", worker);
  print_line("  Wrote service-worker.js (cache: " + cache_name + ")");
}

void run_pwa_stage(const BuildState& state, const PiecedFile* search_json) {
  if (yes_flag(find_member(state.cfg, "pwa")))
    generate_pwa(state.site_path, state.cfg, search_json);
}

}  // namespace ustel
