// The site configuration (config.yml) and its category settings.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "site/values.h"

namespace ustel {

struct CategoryInfo {
  bool use = false;
  std::optional<std::string> default_code;
  std::vector<std::string> codes;
};

// The mapping of config.yml; an empty mapping when the file is missing,
// unreadable, unparsable, empty, or not a mapping.
Value read_config(const std::filesystem::path& site_path);

// The same, with the reason when config.yml exists but gives no settings
// because it cannot be read or parsed or is not a mapping.
struct ConfigReading {
  Value cfg;
  std::optional<std::string> problem;
};
ConfigReading read_config_reporting(const std::filesystem::path& site_path);

CategoryInfo get_category_info(const Value& cfg);

struct ConfigStageResult {
  Value cfg;
  CategoryInfo cat;
  std::set<std::string> known_codes;
  std::optional<std::string> problem;  // why config.yml gave no settings, if it did not
};

// Reads and checks the configuration; throws CommandError on invalid category
// codes or categories in use without a default code.
ConfigStageResult run_config_stage(const std::filesystem::path& site_path);

}  // namespace ustel
