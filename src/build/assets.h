// The check for references to missing files under assets/.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/values.h"

namespace ustel {

struct BuildState;

// Appends (text, source) for every text value starting with "assets/".
void _collect_yaml_assets(const Value& val, const std::string& source,
                          std::vector<std::pair<std::string, std::string>>& out);

// Component-wise order of "/"-separated paths, in which the check reports
// files: pages/a/x.md before pages/a-b.md, because the component "a" sorts
// before "a-b.md".
bool path_order_less(std::string_view a, std::string_view b);

// The warnings ("Warning: asset not found: ...\n  Referenced in: ...") in order.
std::vector<std::string> validate_assets(const BuildState& state);

// Prints what validate_assets found, each warning in yellow. Never fails
// the build.
void print_asset_warnings(const std::vector<std::string>& warnings);

}  // namespace ustel
