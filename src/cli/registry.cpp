/*
 * Keeps the named sites in a JSON document and turns a name or path into a site folder. Every
 * change made through change_registry runs lock, load, edit, save in that order, while lookups
 * load the file without the lock. The `unreadable` flag set on load travels with the Registry to
 * the save, which then sets the old file aside. Edits never alter the `sites` mapping in place:
 * they build a new one and swap it into the document, so its other members survive.
 */
#include "cli/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "site/json_read.h"
#include "site/json_text.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

Value empty_registry() {
  Mapping doc;
  doc.items.emplace_back(Value("sites"), Value(Mapping{}));
  return Value(std::move(doc));
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

fs::path registry_file() { return home_folder() / ".config" / "ustel" / "sites.json"; }

Registry load_registry() {
  Registry reg{empty_registry(), false};
  fs::path file = registry_file();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and ends up as
  // unreadable, not as a first run.
  if (!fs::exists(fs::symlink_status(file, ec))) return reg;
  // Strict UTF-8, but line endings are not touched: JSON does not care.
  auto bytes = read_file_bytes(file);
  std::optional<Value> doc;
  if (bytes) doc = parse_json(*bytes);
  // The document stays the empty one here, so lookups simply find no sites; only the flag tells
  // this case from a missing file.
  if (!doc) {
    reg.unreadable = true;
    return reg;
  }
  reg.document = std::move(*doc);
  return reg;
}

void save_registry(const Registry& reg) {
  fs::path file = registry_file();
  fs::create_directories(file.parent_path());
  if (reg.unreadable) {
    // The old file could not be read: keep it aside rather than lose it.
    fs::path backup = file;
    // Appends to the file name, giving sites.json.bak; `/=` would add a path component instead.
    backup += ".bak";
    std::error_code ec;
    fs::rename(file, backup, ec);
    if (!ec)
      print_line("Warning: the registry file could not be read; the old file was kept as " +
                     backup.string() + ".",
                 Colour::yellow);
  }
  write_file_atomic(file, to_json_text(reg.document, NonAscii::escape));
}

RegistryLock::~RegistryLock() {
  // A moved-from lock holds -1, so the descriptor is closed once, by the last owner.
  if (fd >= 0) ::close(fd);  // closing the only descriptor releases the flock
}

// 30000 ms gives "30 seconds", 1000 ms "1 second", 1500 ms "1500 milliseconds".
static std::string _wait_text(std::chrono::milliseconds wait) {
  long long ms = wait.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milliseconds";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

RegistryLock lock_registry(std::chrono::milliseconds wait) {
  using std::chrono::milliseconds;
  fs::path lock_file = registry_file();
  // The lock needs its own file: a save replaces sites.json by renaming, and a lock on the
  // replaced file would not stop a process that opens the new one.
  lock_file += ".lock";
  std::error_code ec;
  // An error here is ignored because the open below then fails and reports the reason.
  fs::create_directories(lock_file.parent_path(), ec);
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock longer.
  RegistryLock lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.fd < 0)
    throw CommandError{"Cannot lock the registry: " + lock_file.string() + ": " +
                       std::strerror(errno)};
  // flock cannot wait with a time limit: try again at growing intervals.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  milliseconds pause{1};
  // The first try comes before any look at the deadline, so a zero wait still takes a free lock.
  while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      throw CommandError{"Cannot lock the registry: " + lock_file.string() + ": " +
                         std::strerror(errno)};
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds{0})
      throw CommandError{"The registry is locked by another ustel process (" + lock_file.string() +
                         "); gave up after waiting " + _wait_text(wait) + "."};
    // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms, cut to the time left; after the last one the lock
    // is tried once more.
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, milliseconds{50});
  }
  return lock;
}

// The load must follow the lock, or another process's change could be overwritten. `change` must
// not call this function again: flock treats the second open as another holder, so it would wait
// until the time limit.
void change_registry(const std::function<void(Registry&)>& change, std::chrono::milliseconds wait) {
  RegistryLock lock = lock_registry(wait);
  Registry reg = load_registry();
  change(reg);
  save_registry(reg);
}

// The reference points into `reg` and is void once its document is replaced.
const Mapping& registry_sites(const Registry& reg) {
  static const Mapping none;
  const Value* sites = find_member(reg.document, "sites");
  const Mapping* m = sites ? as_mapping(*sites) : nullptr;
  return m ? *m : none;
}

// With duplicate keys the first entry wins. The pointer is into `reg`, so it must not outlive it
// or an edit of it.
const Value* find_registered_site(const Registry& reg, const std::string& name) {
  for (const auto& [key, entry] : registry_sites(reg).items) {
    if (const std::string* k = as_text(key); k && *k == name) return &entry;
  }
  return nullptr;
}

std::string site_entry_path(const std::string& name, const Value& entry) {
  const Value* path = find_member(entry, "path");
  const std::string* text = path ? as_text(*path) : nullptr;
  if (!text)
    throw CommandError{"Site '" + name + "' has no usable path in the registry (" +
                       registry_file().string() + "). Remove it with 'ustel delete " + name +
                       "' and register it again."};
  return *text;
}

// The document with `sites` replaced by `sites`; a missing or malformed
// `sites` member is replaced in place, or appended when absent.
static void replace_sites(Registry& reg, Mapping sites) {
  // A document that is not an object is dropped for a fresh one.
  const Mapping* doc = as_mapping(reg.document);
  Mapping copy = doc ? *doc : Mapping{};
  set_member(copy, Value("sites"), Value(std::move(sites)));
  reg.document = Value(std::move(copy));
}

void registry_add_site(Registry& reg, const std::string& name, const Value& entry) {
  Mapping sites = registry_sites(reg);
  set_member(sites, Value(name), entry);
  replace_sites(reg, std::move(sites));
}

// Drops every entry with this name, duplicates included, and keeps the others in order; an unknown
// name changes nothing.
void registry_remove_site(Registry& reg, const std::string& name) {
  Mapping sites;
  for (const auto& item : registry_sites(reg).items) {
    const std::string* key = as_text(item.first);
    if (!(key && *key == name)) sites.items.push_back(item);
  }
  replace_sites(reg, std::move(sites));
}

fs::path absolute_resolved(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) abs = fs::path(path);
  // Links are resolved in the part that exists and the rest is appended: with /srv/a linking to
  // /data, /srv/a/new gives /data/new. On an error, only "." and ".." are tidied, by text.
  fs::path resolved = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : resolved;
}

fs::path resolve_site_path(const std::string& name, const std::string& path_override) {
  // An override wins before the registry is read, so a name given with it is not checked.
  if (!path_override.empty()) return absolute_resolved(path_override);
  if (!name.empty()) {
    Registry reg = load_registry();
    if (const Value* entry = find_registered_site(reg, name)) return site_entry_path(name, *entry);
    throw CommandError{"Site '" + name + "' not found. Use 'ustel view' to list registered sites."};
  }
  return fs::current_path();
}

}  // namespace ustel
