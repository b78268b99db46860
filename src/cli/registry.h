// The per-user registry of named sites, and the choice of site folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "site/values.h"

namespace ustel {

// $HOME/.config/ustel/sites.json (the password database when HOME is unset).
std::filesystem::path registry_file();

struct Registry {
  Value document;  // the whole JSON document, unknown members kept
  // True when the file existed but could not be read or parsed; a save then
  // keeps the old file as sites.json.bak first.
  bool unreadable = false;
};

Registry load_registry();
void save_registry(const Registry& reg);

// How long a command waits for another ustel process to finish its change of
// the registry before it gives up.
constexpr std::chrono::milliseconds REGISTRY_LOCK_WAIT{30'000};

// Held while a command changes the registry: an exclusive flock on
// sites.json.lock beside the registry file, released when this goes away (or
// the process ends, however it ends). Readers take no lock: saves are atomic
// renames.
struct RegistryLock {
  explicit RegistryLock(int fd) : fd(fd) {}
  RegistryLock(RegistryLock&& other) noexcept : fd(other.fd) { other.fd = -1; }
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  int fd;
};

// Waits up to `wait` for the lock, then fails with a command-line error
// saying that another ustel process holds it.
[[nodiscard]] RegistryLock lock_registry(std::chrono::milliseconds wait = REGISTRY_LOCK_WAIT);

// One read-change-write of the registry under its lock: the registry as it is
// now is loaded, `change` edits it (or throws, and nothing is saved), and it
// is saved. Changes by other processes in the meantime are kept.
void change_registry(const std::function<void(Registry&)>& change,
                     std::chrono::milliseconds wait = REGISTRY_LOCK_WAIT);

// The members of `sites` (empty when absent or not an object).
const Mapping& registry_sites(const Registry& reg);
// The entry stored under `name` (compared exactly, the empty name included),
// or nullptr.
const Value* find_registered_site(const Registry& reg, const std::string& name);
// The stored path of a site; throws CommandError when the entry has no text path.
std::string site_entry_path(const std::string& name, const Value& entry);
void registry_add_site(Registry& reg, const std::string& name, const Value& entry);
void registry_remove_site(Registry& reg, const std::string& name);

// `path` made absolute against the current directory with links resolved
// (it need not exist).
std::filesystem::path absolute_resolved(const std::string& path);

// --path, else a registered NAME, else the current directory.
std::filesystem::path resolve_site_path(const std::string& name, const std::string& path_override);

}  // namespace ustel
