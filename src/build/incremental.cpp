#include "build/incremental.h"

#include <sys/stat.h>

#include <system_error>

#include "util/dir_listing.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MARKDOWN_SUFFIX = ".md";
constexpr std::string_view CONTENT_FOLDERS[] = {"pages", "posts"};

bool _ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The next "/"-separated component of `path` from `at`, and whether it is
// the last one.
std::string_view _component(std::string_view path, size_t at, bool& last) {
  size_t slash = path.find('/', at);
  last = slash == std::string_view::npos;
  return path.substr(at, last ? std::string_view::npos : slash - at);
}

KeptFiles& _files_of(KeptScan& kept, std::string_view folder) {
  return folder == "pages" ? kept.pages : kept.posts;
}

void _add_file(KeptFiles& files, const fs::path& path, const std::string& rel,
               const std::set<std::string>& known_codes) {
  files.insert_or_assign(rel, scan_file(path, rel, known_codes));
}

// The scan's walk: files first, then real subfolders; names that are not
// UTF-8 are left out, as are files not ending in ".md".
void _walk(KeptFiles& files, const fs::path& dir, const std::string& rel_dir,
           const std::set<std::string>& known_codes) {
  DirListing listing = list_directory(dir);
  if (!listing.ok) return;
  for (const std::string& name : listing.files)
    if (_ends_with(name, MARKDOWN_SUFFIX) && is_valid_utf8(name))
      _add_file(files, dir / name, rel_dir + name, known_codes);
  for (const std::string& name : listing.dirs)
    if (is_valid_utf8(name)) _walk(files, dir / name, rel_dir + name + "/", known_codes);
}

void _rescan_folder(KeptScan& kept, const fs::path& site_path, std::string_view folder) {
  KeptFiles& files = _files_of(kept, folder);
  files.clear();
  std::error_code ec;
  fs::path dir = site_path / folder;
  if (fs::is_directory(dir, ec)) _walk(files, dir, std::string(folder) + "/", kept.known_codes);
}

void _erase_below(KeptFiles& files, const std::string& rel) {
  // In walk order a folder's files and subfolders stand together, starting
  // at "rel/" itself (an empty file name sorts first).
  std::string prefix = rel + "/";
  auto it = files.lower_bound(prefix);
  while (it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    it = files.erase(it);
}

// Whether the walk reaches the folder holding `rel`: every folder between
// the content folder and it is a real folder (not a link) with a UTF-8 name.
bool _reached_by_walk(const fs::path& site_path, std::string_view rel) {
  size_t first = rel.find('/');
  for (size_t slash = rel.find('/', first + 1); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1)) {
    std::string_view folder = rel.substr(0, slash);
    struct stat st {};
    if (::lstat((site_path / folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    size_t name_start = folder.rfind('/') + 1;
    if (!is_valid_utf8(folder.substr(name_start))) return false;
  }
  return true;
}

void _update_path(KeptScan& kept, const fs::path& site_path, const std::string& rel) {
  size_t slash = rel.find('/');
  KeptFiles& files = _files_of(kept, rel.substr(0, slash));
  files.erase(rel);
  _erase_below(files, rel);
  if (!_reached_by_walk(site_path, rel)) return;
  std::string_view name = std::string_view(rel).substr(rel.rfind('/') + 1);
  if (!is_valid_utf8(name)) return;

  fs::path path = site_path / rel;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) return;  // gone
  if (S_ISDIR(lst.st_mode)) {
    _walk(files, path, rel + "/", kept.known_codes);
    return;
  }
  if (S_ISLNK(lst.st_mode)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return;  // links to folders are not followed
  }
  if (_ends_with(name, MARKDOWN_SUFFIX)) _add_file(files, path, rel, kept.known_codes);
}

ScanResult _lend(KeptFiles& files) {
  ScanResult out;
  out.records.reserve(files.size());
  for (auto& [rel, scanned] : files) {
    if (scanned.refs) out.asset_refs.push_back(std::move(*scanned.refs));
    if (scanned.record) out.records.push_back(std::move(*scanned.record));
    if (scanned.frontmatter_problem) out.frontmatter_problems.push_back(*scanned.frontmatter_problem);
  }
  return out;
}

// Puts the lent records and references back where _lend took them.
void _take_back(KeptFiles& files, ScanResult& lent) {
  size_t record = 0, refs = 0;
  for (auto& [rel, scanned] : files) {
    if (scanned.refs) scanned.refs = std::move(lent.asset_refs[refs++]);
    if (scanned.record) scanned.record = std::move(lent.records[record++]);
  }
}

}  // namespace

bool WalkOrderLess::operator()(std::string_view a, std::string_view b) const {
  size_t i = 0, j = 0;
  for (;;) {
    bool a_last = false, b_last = false;
    std::string_view ca = _component(a, i, a_last);
    std::string_view cb = _component(b, j, b_last);
    if (ca != cb || a_last != b_last) {
      // A folder's files come before its subfolders.
      if (a_last != b_last) return a_last;
      return ca < cb;
    }
    if (a_last) return false;  // equal paths
    i += ca.size() + 1;
    j += cb.size() + 1;
  }
}

KeptScan keep_scan(const fs::path& site_path, const std::set<std::string>& known_codes) {
  KeptScan kept;
  kept.known_codes = known_codes;
  for (std::string_view folder : CONTENT_FOLDERS) _rescan_folder(kept, site_path, folder);
  return kept;
}

void update_kept_scan(KeptScan& kept, const fs::path& site_path,
                      const std::vector<std::string>& changed) {
  std::set<std::string_view> whole;  // content folders to walk again
  for (const std::string& rel : changed) {
    std::string_view top = std::string_view(rel).substr(0, rel.find('/'));
    for (std::string_view folder : CONTENT_FOLDERS)
      if (top == folder && rel.size() == top.size()) whole.insert(folder);
  }
  for (std::string_view folder : whole) _rescan_folder(kept, site_path, folder);
  for (const std::string& rel : changed) {
    size_t slash = rel.find('/');
    if (slash == std::string::npos || slash + 1 == rel.size()) continue;
    std::string_view top = std::string_view(rel).substr(0, slash);
    if ((top == "pages" || top == "posts") && !whole.count(top)) _update_path(kept, site_path, rel);
  }
}

void finish_build_from_kept(BuildState& state, KeptScan& kept) {
  state.pages = _lend(kept.pages);
  state.posts = _lend(kept.posts);
  print_scan_counts(state);
  try {
    finish_build(state);
  } catch (...) {
    _take_back(kept.pages, state.pages);
    _take_back(kept.posts, state.posts);
    throw;
  }
  _take_back(kept.pages, state.pages);
  _take_back(kept.posts, state.posts);
}

}  // namespace ustel
