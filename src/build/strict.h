// `--strict`: a build that printed any warning fails, after writing its files
// as usual, so that CI catches a broken reference.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/scan.h"
#include "site/config.h"
#include "site/values.h"

namespace ustel {

// Each page, then post, whose file name ends in what looks like a category
// code but is none of the site's (`known_codes`), so that it became a page
// of its own.
std::vector<std::string> stray_code_warnings(const ScanResult& pages, const ScanResult& posts,
                                             const CategoryInfo& cat,
                                             const std::set<std::string>& known_codes);

// What the --strict checks look at once the build is done.
struct StrictInputs {
  const std::filesystem::path& site_path;
  const Value& cfg;
  const std::optional<std::string>& config_problem;  // why config.yml gave no settings
  const std::vector<std::string>& stray_codes;       // stray_code_warnings, taken in the build
};

// What a normal build passes over without a word, as warnings, in this
// order: a config.yml or theme file that gives no settings, values of
// config.yml that cannot be used as meant (site/config_check), and the
// stray codes the build noted.
std::vector<std::string> strict_warnings(const StrictInputs& in);

// The end of a --strict build: prints strict_warnings in yellow, then throws
// CommandError "--strict: the build printed N warning(s)." when any warning
// was printed since warning_count() read `warnings_before`.
void finish_strict_build(const StrictInputs& in, size_t warnings_before);

}  // namespace ustel
