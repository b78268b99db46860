// The asset check: every "assets/..." reference in config.yml, the theme file
// and the Markdown content must name something that exists in the site folder.
#include "build/assets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "site/display.h"
#include "site/theme_path.h"
#include "site/yaml_reader.h"
#include "util/console.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ASSET_PREFIX = "assets/";

// The scan gathered each Markdown file's distinct references in walk order
// (a folder's files before its subfolders); the check reports them in path
// order.
std::vector<const FileAssetRefs*> _markdown_files_in_path_order(
    const std::vector<FileAssetRefs>& pages, const std::vector<FileAssetRefs>& posts) {
  std::vector<const FileAssetRefs*> files;
  files.reserve(pages.size() + posts.size());
  for (const std::vector<FileAssetRefs>* scan : {&pages, &posts}) {
    size_t from = files.size();
    for (const FileAssetRefs& f : *scan) files.push_back(&f);
    std::stable_sort(files.begin() + static_cast<std::ptrdiff_t>(from), files.end(),
                     [](const FileAssetRefs* a, const FileAssetRefs* b) {
                       return path_order_less(a->file, b->file);
                     });
  }
  return files;
}

// The scan keeps a file's references distinct; this checks rather than trusts it.
bool _all_distinct(const std::vector<std::string>& refs) {
  constexpr size_t FEW = 16;
  if (refs.size() <= FEW) {
    for (size_t i = 1; i < refs.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (refs[i] == refs[j]) return false;
    return true;
  }
  std::unordered_set<std::string_view> distinct(refs.begin(), refs.end());
  return distinct.size() == refs.size();
}

}  // namespace

std::vector<AssetRef> settings_asset_refs(const fs::path& site_path, const Value& cfg) {
  std::vector<AssetRef> refs;
  _collect_yaml_assets(cfg, "config.yml", refs);
  // A theme that cannot be read holds no references the check could see;
  // an empty document stands for an empty mapping, which holds none either.
  ThemeReading theme = read_theme(site_path, cfg);
  if (theme.doc) _collect_yaml_assets(*theme.doc, *theme.path, refs);
  return refs;
}

bool asset_exists(const fs::path& site_path, const std::string& path) {
  std::error_code ec;
  return fs::exists(site_file(site_path, path), ec);
}

std::string asset_warning(std::string_view asset, std::string_view source) {
  std::string warning = "Warning: asset not found: ";
  warning += asset;
  warning += "\n  Referenced in: ";
  warning += source;
  return warning;
}

void add_asset_warning(AssetWarnings& held, std::string_view asset, std::string_view source) {
  auto [at, added] =
      held.asset_at.try_emplace(std::string(asset), static_cast<uint32_t>(held.assets.size()));
  if (added) held.assets.emplace_back(asset);
  if (held.sources.empty() || held.sources.back() != source) held.sources.emplace_back(source);
  held.warnings.push_back({at->second, static_cast<uint32_t>(held.sources.size() - 1)});
}

void append_asset_warning(std::string& out, const AssetWarnings& held, size_t i) {
  const AssetWarnings::Warning& w = held.warnings[i];
  out += asset_warning(held.assets[w.asset], held.sources[w.source]);
}

bool path_order_less(std::string_view a, std::string_view b) {
  // The order of the bytes with "/" ranked below every other byte. Paths
  // sorted together share long beginnings ("pages/guide-3/..."), which are
  // passed over eight bytes at a time.
  size_t common = std::min(a.size(), b.size());
  size_t at = 0;
  for (; at + 8 <= common; at += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, a.data() + at, 8);
    std::memcpy(&wb, b.data() + at, 8);
    if (wa != wb) break;
  }
  while (at < common && a[at] == b[at]) ++at;
  if (at == b.size()) return false;
  if (at == a.size()) return true;
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return rank(a[at]) < rank(b[at]);
}

void _collect_yaml_assets(const Value& val, const std::string& source, std::vector<AssetRef>& out) {
  if (const std::string* text = as_text(val)) {
    if (text->starts_with(ASSET_PREFIX)) out.emplace_back(*text, source);
  } else if (const Mapping* m = as_mapping(val)) {
    for (const auto& [key, value] : m->items) _collect_yaml_assets(value, source, out);
  } else if (const Sequence* s = as_sequence(val)) {
    for (const Value& item : *s) _collect_yaml_assets(item, source, out);
  }
}

std::vector<std::string> validate_assets(const fs::path& site_path, const Value& cfg,
                                         const std::vector<FileAssetRefs>& pages,
                                         const std::vector<FileAssetRefs>& posts) {
  AssetWarnings held = find_missing_assets(site_path, cfg, pages, posts);
  std::vector<std::string> warnings(held.warnings.size());
  for (size_t i = 0; i < warnings.size(); ++i) append_asset_warning(warnings[i], held, i);
  return warnings;
}

AssetWarnings find_missing_assets(const fs::path& site_path, const Value& cfg,
                                  const std::vector<FileAssetRefs>& pages,
                                  const std::vector<FileAssetRefs>& posts) {
  // config.yml and the theme may name a path many times; a Markdown file's
  // references are distinct already.
  std::vector<AssetRef> settings_refs = settings_asset_refs(site_path, cfg);
  std::set<std::pair<std::string_view, std::string_view>> seen;

  AssetWarnings warnings;
  // Many files name the same few assets: each path is looked up once.
  std::unordered_map<std::string_view, bool> exists;
  auto check = [&](std::string_view asset, std::string_view source) {
    auto [known, inserted] = exists.try_emplace(asset, false);
    if (inserted) known->second = asset_exists(site_path, std::string(asset));
    if (!known->second) add_asset_warning(warnings, asset, source);
  };
  std::set<std::string_view> settings_sources;
  for (const AssetRef& ref : settings_refs) {
    settings_sources.insert(ref.second);
    if (seen.emplace(ref.first, ref.second).second) check(ref.first, ref.second);
  }
  for (const FileAssetRefs* f : _markdown_files_in_path_order(pages, posts)) {
    // Only a theme file among the pages could have named these already.
    bool named_before = settings_sources.count(f->file) != 0;
    if (named_before || !_all_distinct(f->refs)) {
      for (const std::string& ref : f->refs)
        if (seen.emplace(ref, f->file).second) check(ref, f->file);
    } else {
      for (const std::string& ref : f->refs) check(ref, f->file);
    }
  }
  return warnings;
}

void print_asset_warnings(const std::vector<std::string>& warnings) {
  // A large site can have thousands: they go out in large writes.
  print_lines(warnings, Colour::yellow);
}

void print_asset_warnings(const AssetWarnings& warnings) {
  print_lines(
      warnings.warnings.size(),
      [&warnings](size_t i, std::string& text) { append_asset_warning(text, warnings, i); },
      Colour::yellow);
}

}  // namespace ustel
