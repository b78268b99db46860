// Where the build and the offline fetch find the theme file and other
// site-relative paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "site/values.h"

namespace ustel {

// The configuration's `theme` when it is set and is text. Any other kind (a
// number, a flag, a list) names no file, so every user treats it as no theme.
std::optional<std::string> theme_path_text(const Value& cfg);

// `rel` taken inside the site folder. A leading "/" means the site's root,
// as it does for the browser, never the machine's root folder.
std::filesystem::path site_file(const std::filesystem::path& site_path, const std::string& rel);

// The theme file named by the configuration, read as YAML.
struct ThemeReading {
  std::optional<std::string> path;     // theme_path_text; nullopt: the site names no theme
  std::optional<Value> doc;            // the document (null when empty), when it could be read
  std::optional<std::string> problem;  // why a named theme gave no document
};
ThemeReading read_theme(const std::filesystem::path& site_path, const Value& cfg);

}  // namespace ustel
