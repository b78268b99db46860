// The check for references to missing files under assets/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Warnings for missing assets, in order, held without a text each: a large
// site can have a hundred thousand of them, naming a few missing paths, each
// source file's in one run.
struct AssetWarnings {
  struct Warning {
    uint32_t asset;   // into `assets`
    uint32_t source;  // into `sources`
  };
  std::vector<Warning> warnings;
  std::vector<std::string> assets;                     // distinct
  std::unordered_map<std::string, uint32_t> asset_at;  // into `assets`
  std::vector<std::string> sources;  // a source again after another is listed again
};

// Adds the warning asset_warning(asset, source) after those already held.
void add_asset_warning(AssetWarnings& held, std::string_view asset, std::string_view source);

// The i-th warning's text.
void append_asset_warning(std::string& out, const AssetWarnings& held, size_t i);

// Component-wise order of "/"-separated paths, in which the check reports
// files: pages/a/x.md before pages/a-b.md, because the component "a" sorts
// before "a-b.md".
bool path_order_less(std::string_view a, std::string_view b);

// The warnings ("Warning: asset not found: ...\n  Referenced in: ...") in order.
// `pages` and `posts` are the scan's references, in scan order.
std::vector<std::string> validate_assets(const std::filesystem::path& site_path, const Value& cfg,
                                         const std::vector<FileAssetRefs>& pages,
                                         const std::vector<FileAssetRefs>& posts);
// The same warnings, held as AssetWarnings.
AssetWarnings find_missing_assets(const std::filesystem::path& site_path, const Value& cfg,
                                  const std::vector<FileAssetRefs>& pages,
                                  const std::vector<FileAssetRefs>& posts);

// Prints what validate_assets found, each warning in yellow. Never fails
// the build.
void print_asset_warnings(const std::vector<std::string>& warnings);
void print_asset_warnings(const AssetWarnings& warnings);

}  // namespace ustel
