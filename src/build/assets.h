// The check for references to missing files under assets/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "site/values.h"

namespace ustel {

struct BuildState;

// Appends (text, source) for every text value starting with "assets/".
void _collect_yaml_assets(const Value& val, const std::string& source,
                          std::vector<std::pair<std::string, std::string>>& out);

// The warnings ("Warning: asset not found: ...\n  Referenced in: ...") in order.
std::vector<std::string> validate_assets(const BuildState& state);

// Prints what validate_assets found, each warning in yellow. Never fails
// the build.
void print_asset_warnings(const std::vector<std::string>& warnings);

}  // namespace ustel
