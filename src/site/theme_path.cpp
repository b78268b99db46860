#include "site/theme_path.h"

#include "site/display.h"

namespace ustel {

std::optional<std::string> theme_path_text(const Value& cfg) {
  const Value* theme = find_member(cfg, "theme");
  if (!is_set(theme)) return std::nullopt;
  const std::string* text = as_text(*theme);
  if (!text) return std::nullopt;
  return *text;
}

std::filesystem::path site_file(const std::filesystem::path& site_path, const std::string& rel) {
  return site_path / std::filesystem::path(rel).relative_path();
}

}  // namespace ustel
