/*
 * Turns the configuration's theme entry into a parsed document, or into a reason why there is
 * none. The name is taken from the configuration, placed under the site folder, read as text and
 * parsed as YAML, and the first step that fails ends the reading.
 */
#include "site/theme_path.h"

#include <system_error>
#include <variant>

#include "site/display.h"
#include "site/yaml_reader.h"
#include "util/text_file.h"

namespace ustel {

std::optional<std::string> theme_path_text(const Value& cfg) {
  const Value* theme = find_member(cfg, "theme");
  if (!is_set(theme)) return std::nullopt;
  const std::string* text = as_text(*theme);
  if (!text) return std::nullopt;
  return *text;
}

std::filesystem::path site_file(const std::filesystem::path& site_path, const std::string& rel) {
  // Appending an absolute path would replace site_path, so the root is stripped first: "/a/b.yml"
  // becomes "a/b.yml".
  return site_path / std::filesystem::path(rel).relative_path();
}

ThemeReading read_theme(const std::filesystem::path& site_path, const Value& cfg) {
  ThemeReading out;
  out.path = theme_path_text(cfg);
  if (!out.path) return out;
  std::filesystem::path file = site_file(site_path, *out.path);
  std::error_code ec;
  // With an error code the check does not throw; a failed check counts as not found.
  if (!std::filesystem::exists(file, ec)) {
    out.problem = "file not found";
    return out;
  }
  std::optional<std::string> text = read_text_file(file);
  if (!text) {
    out.problem = std::string(UNREADABLE_TEXT_PROBLEM);
    return out;
  }
  YamlResult parsed = read_yaml(*text);
  if (Value* doc = std::get_if<Value>(&parsed))
    out.doc = std::move(*doc);
  else
    out.problem = std::get<YamlError>(parsed).description;
  return out;
}

}  // namespace ustel
