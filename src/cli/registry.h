// The per-user registry of named sites, and the choice of site folder.
#pragma once

#include <filesystem>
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
