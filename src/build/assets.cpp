// The asset check: every "assets/..." reference in config.yml, the theme file
// and the Markdown content must name something that exists in the site folder.
#include "build/assets.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "build/pipeline.h"
#include "site/display.h"
#include "site/theme_path.h"
#include "site/yaml_reader.h"
#include "util/console.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

using AssetRef = std::pair<std::string, std::string>;  // (asset path, source)

constexpr std::string_view ASSET_PREFIX = "assets/";

// Component-wise order of "/"-separated paths: pages/a/x.md before pages/a-b.md,
// because the component "a" sorts before "a-b.md".
bool _path_less(std::string_view a, std::string_view b) {
  while (true) {
    size_t ia = a.find('/');
    size_t ib = b.find('/');
    std::string_view ca = a.substr(0, ia);
    std::string_view cb = b.substr(0, ib);
    if (ca != cb) return ca < cb;
    if (ia == std::string_view::npos || ib == std::string_view::npos)
      return ia == std::string_view::npos && ib != std::string_view::npos;
    a.remove_prefix(ia + 1);
    b.remove_prefix(ib + 1);
  }
}

// The scan gathered each Markdown file's references in walk order (a
// folder's files before its subfolders); the check reports them in path order.
void _collect_markdown_assets(const ScanResult& scan, std::vector<AssetRef>& out) {
  std::vector<const FileAssetRefs*> files;
  files.reserve(scan.asset_refs.size());
  for (const FileAssetRefs& f : scan.asset_refs) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(), [](const FileAssetRefs* a, const FileAssetRefs* b) {
    return _path_less(a->file, b->file);
  });
  for (const FileAssetRefs* f : files)
    for (const std::string& ref : f->refs) out.emplace_back(ref, f->file);
}

void _collect_theme_assets(const fs::path& site_path, const Value& cfg,
                           std::vector<AssetRef>& out) {
  // A theme that cannot be read holds no references the check could see.
  ThemeReading theme = read_theme(site_path, cfg);
  // An empty document stands for an empty mapping, which holds no references.
  if (theme.doc) _collect_yaml_assets(*theme.doc, *theme.path, out);
}

}  // namespace

void _collect_yaml_assets(const Value& val, const std::string& source, std::vector<AssetRef>& out) {
  if (const std::string* text = as_text(val)) {
    if (text->starts_with(ASSET_PREFIX)) out.emplace_back(*text, source);
  } else if (const Mapping* m = as_mapping(val)) {
    for (const auto& [key, value] : m->items) _collect_yaml_assets(value, source, out);
  } else if (const Sequence* s = as_sequence(val)) {
    for (const Value& item : *s) _collect_yaml_assets(item, source, out);
  }
}

std::vector<std::string> validate_assets(const BuildState& state) {
  std::vector<AssetRef> refs;
  _collect_yaml_assets(state.cfg, "config.yml", refs);
  _collect_theme_assets(state.site_path, state.cfg, refs);
  _collect_markdown_assets(state.pages, refs);
  _collect_markdown_assets(state.posts, refs);

  std::vector<std::string> warnings;
  std::set<AssetRef> seen;
  // Many files name the same few assets: each path is looked up once.
  std::unordered_map<std::string, bool> exists;
  for (AssetRef& ref : refs) {
    if (!seen.insert(ref).second) continue;
    auto [known, inserted] = exists.try_emplace(ref.first, false);
    if (inserted) {
      std::error_code ec;
      // exists() follows links: a link whose target is gone counts as
      // missing. Any error (a name too long, a part that is a file) also
      // means missing.
      known->second = fs::exists(site_file(state.site_path, ref.first), ec);
    }
    if (known->second) continue;
    warnings.push_back("Warning: asset not found: " + ref.first +
                       "\n  Referenced in: " + ref.second);
  }
  return warnings;
}

void run_asset_stage(const BuildState& state) {
  for (const std::string& warning : validate_assets(state)) print_line(warning, Colour::yellow);
}

}  // namespace ustel
