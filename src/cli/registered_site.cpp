/*
 * Scans the sites in stored order, skipping keys that are not text; the first match wins.
 */
#include "cli/registered_site.h"

namespace ustel {

const Value* find_registered_site(const Registry& reg, const std::string& name) {
  for (const auto& [key, entry] : registry_sites(reg).items) {
    if (const std::string* k = as_text(key); k && *k == name) return &entry;
  }
  return nullptr;
}

}  // namespace ustel
