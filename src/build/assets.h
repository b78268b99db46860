// The check for references to missing files under assets/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel {

using AssetRef = std::pair<std::string, std::string>;  // (asset path, source)

// Appends (text, source) for every text value starting with "assets/".
void _collect_yaml_assets(const Value& val, const std::string& source, std::vector<AssetRef>& out);

// The references of config.yml, then those of the theme file, repeats
// included.
std::vector<AssetRef> settings_asset_refs(const std::filesystem::path& site_path, const Value& cfg);

// Whether `path` names something in the site folder. Links are followed: one
// whose target is gone counts as missing, and so does any error (a name too
// long, a part that is a file).
bool asset_exists(const std::filesystem::path& site_path, const std::string& path);

// The warning for a missing asset named in `source`.
std::string asset_warning(std::string_view asset, std::string_view source);

// Component-wise order of "/"-separated paths, in which the check reports
// files: pages/a/x.md before pages/a-b.md, because the component "a" sorts
// before "a-b.md".
bool path_order_less(std::string_view a, std::string_view b);

// The warnings ("Warning: asset not found: ...\n  Referenced in: ...") in order.
// `pages` and `posts` are the scan's references, in scan order.
std::vector<std::string> validate_assets(const std::filesystem::path& site_path, const Value& cfg,
                                         const std::vector<FileAssetRefs>& pages,
                                         const std::vector<FileAssetRefs>& posts);

// Prints what validate_assets found, each warning in yellow. Never fails
// the build.
void print_asset_warnings(const std::vector<std::string>& warnings);

}  // namespace ustel
