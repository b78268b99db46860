// `ustel view [NAME]`: the table of registered sites with their version
// status, or the details of one site.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/nav_yml.h"
#include "cli/commands.h"
#include "cli/registry.h"
#include "site/config.h"
#include "site/display.h"
#include "site/version.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/failure.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

const size_t NAME_WIDTH = 20;
const size_t VERSION_WIDTH = 12;
const size_t STATUS_WIDTH = 12;
const size_t RULE_WIDTH = 72;

// Widths count code points, so "café" fills four places; longer texts are
// not cut.
std::string _pad(const std::string& text, size_t width) {
  size_t n = count_code_points(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

// The status is coloured, then padded: the colour codes take no place on
// screen, and the path column must still line up.
std::string _pad_coloured(const std::string& word, Colour colour, size_t width) {
  size_t n = count_code_points(word);
  return coloured(word, colour) + (n >= width ? "" : std::string(width - n, ' '));
}

std::string _row(const std::string& name, const std::string& version, const std::string& status,
                 const std::string& path) {
  return _pad(name, NAME_WIDTH) + " " + _pad(version, VERSION_WIDTH) + " " + status + " " + path;
}

struct Listed {
  std::string name;
  std::optional<std::string> path;  // nullopt: the entry has no usable path
};

std::string _status_cell(const std::optional<std::string>& version) {
  if (!version) return _pad_coloured("no marker", Colour::red, STATUS_WIDTH);
  std::string code = version_status(*version).code;
  if (code == "unsupported") return _pad_coloured("unsupported", Colour::red, STATUS_WIDTH);
  if (code == "outdated") return _pad_coloured("outdated", Colour::yellow, STATUS_WIDTH);
  if (code == "newer") return _pad_coloured("site newer", Colour::cyan, STATUS_WIDTH);
  return _pad_coloured("current", Colour::green, STATUS_WIDTH);
}

void _view_all(const Registry& reg) {
  std::vector<Listed> sites;
  for (const auto& [key, entry] : registry_sites(reg).items) {
    Listed item{as_text(key) ? *as_text(key) : display_text(key), std::nullopt};
    const Value* path = find_member(entry, "path");
    if (path && as_text(*path)) item.path = *as_text(*path);
    sites.push_back(std::move(item));
  }
  if (sites.empty()) {
    print_line("No sites registered. Use 'ustel register <name> [path]'.");
    return;
  }
  // Byte order of UTF-8 is code-point order.
  std::stable_sort(sites.begin(), sites.end(),
                   [](const Listed& a, const Listed& b) { return a.name < b.name; });

  print_line(_row("NAME", "VERSION", _pad("STATUS", STATUS_WIDTH), "PATH"));
  std::string rule;
  for (size_t i = 0; i < RULE_WIDTH; ++i) rule += "\u2500";
  print_line(rule);
  for (const Listed& site : sites) {
    // A broken entry is listed rather than failing the whole table.
    std::optional<std::string> version;
    if (site.path) version = read_site_version(*site.path);
    print_line(_row(site.name, version ? "v" + *version : "?", _status_cell(version),
                    site.path.value_or("")));
  }
}

// Entries (files, folders, links alike, hidden ones too) whose name ends in
// ".md", at any depth below `root`; links to folders are counted but not
// entered, so a link loop cannot make the walk endless.
size_t _count_markdown_entries(const fs::path& root) {
  auto is_md = [](const std::string& name) {
    return name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0;
  };
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  size_t count = 0;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    DirListing listing = list_directory(dir);
    for (const auto* names : {&listing.files, &listing.dirs, &listing.dir_links})
      count += static_cast<size_t>(std::count_if(names->begin(), names->end(), is_md));
    for (const std::string& sub : listing.dirs) pending.push_back(dir / sub);
  }
  return count;
}

std::string _shown_or_not_set(const Value& cfg, const char* key) {
  const Value* v = find_member(cfg, key);
  return v ? display_text(*v) : "(not set)";
}

std::string _join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
  return out;
}

std::string _categories_line(const CategoryInfo& cat) {
  if (!cat.use) return "disabled";
  std::vector<std::string> codes;
  if (cat.default_code && !cat.default_code->empty()) codes.push_back(*cat.default_code);
  for (const std::string& code : cat.codes)
    if (!code.empty()) codes.push_back(code);
  return "enabled \u2014 " + _join(codes);
}

// Section codes as the detail view shows them: any value by its display
// text, "?" for a section without one.
std::string _sections_line(const fs::path& site_path) {
  std::vector<std::string> codes;
  for (const Value& section : read_nav_yml_quietly(site_path).sections) {
    const Value* code = find_member(section, "code");
    codes.push_back(code ? display_text(*code) : "?");
  }
  return codes.empty() ? "(none)" : _join(codes);
}

void _view_one(const std::string& name, const Value& entry) {
  fs::path site_path = site_entry_path(name, entry);
  Value cfg = read_config(site_path);
  CategoryInfo cat = get_category_info(cfg);
  std::optional<std::string> version = read_site_version(site_path);
  std::string ver_display =
      version ? version_status(*version).message : "unknown (no version marker in config.yml)";

  print_line("Site:        " + name);
  print_line("Path:        " + site_path.string());
  print_line("Version:     " + ver_display);
  print_line("Site name:   " + _shown_or_not_set(cfg, "sitename"));
  print_line("Navigation:  " + _shown_or_not_set(cfg, "navigation"));
  print_line("Pages:       " + std::to_string(_count_markdown_entries(site_path / "pages")));
  print_line("Posts:       " + std::to_string(_count_markdown_entries(site_path / "posts")));
  print_line("Categories:  " + _categories_line(cat));
  print_line("Sections:    " + _sections_line(site_path));
}

}  // namespace

void view(const std::string& name) {
  Registry reg = load_registry();
  if (name.empty()) {
    _view_all(reg);
    return;
  }
  const Value* entry = find_registered_site(reg, name);
  if (!entry) throw CommandError{"Site '" + name + "' not found."};
  _view_one(name, *entry);
}

}  // namespace ustel
