#include "build/incremental.h"

#include <sys/stat.h>

#include <system_error>

#include "build/search_index.h"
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
  ScannedFile scanned = scan_file(path, rel, known_codes);
  keep_search_entry(scanned);
  files.insert_or_assign(rel, std::move(scanned));
}

// The site-relative path a scanned file is kept under; nullptr when nothing
// of it is kept (a draft without asset references, a name that is no page).
const std::string* _kept_name(const ScannedFile& scanned) {
  if (scanned.record) return &scanned.record->file;
  if (scanned.refs) return &scanned.refs->file;
  if (scanned.frontmatter_problem) return &scanned.frontmatter_problem->file;
  return nullptr;
}

// Every Markdown file below `dir` (a real folder) into `files`, read by the
// build's own scan, on its threads, in its walk order.
void _walk(KeptFiles& files, const fs::path& site_path, const fs::path& dir,
           const std::set<std::string>& known_codes) {
  ScanHooks hooks;
  hooks.scanned = keep_search_entry;
  hooks.in_order = [&files](ScannedFile& scanned) {
    if (const std::string* rel = _kept_name(scanned)) {
      std::string key = *rel;
      files.insert_or_assign(files.end(), std::move(key), std::move(scanned));
    }
    scanned = ScannedFile{};  // taken: the scan's own result keeps nothing
  };
  scan_and_categorize(dir, site_path, known_codes, 0, hooks);
}

void _rescan_folder(KeptScan& kept, const fs::path& site_path, std::string_view folder) {
  KeptFiles& files = _files_of(kept, folder);
  files.clear();
  std::error_code ec;
  fs::path dir = site_path / folder;
  if (fs::is_directory(dir, ec)) _walk(files, site_path, dir, kept.known_codes);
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
    _walk(files, site_path, path, kept.known_codes);
    return;
  }
  if (S_ISLNK(lst.st_mode)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return;  // links to folders are not followed
  }
  if (_ends_with(name, MARKDOWN_SUFFIX)) _add_file(files, path, rel, kept.known_codes);
}

// The entries stay with the kept files; `entries` only looks at them.
ScanResult _lend(KeptFiles& files, std::vector<std::string_view>& entries) {
  ScanResult out;
  out.records.reserve(files.size());
  entries.reserve(files.size());
  for (auto& [rel, scanned] : files) {
    if (scanned.refs) out.asset_refs.push_back(std::move(*scanned.refs));
    if (scanned.record) {
      out.records.push_back(std::move(*scanned.record));
      entries.push_back(scanned.rendered);
    }
    if (scanned.frontmatter_problem)
      out.frontmatter_problems.push_back(*scanned.frontmatter_problem);
  }
  return out;
}

// Puts the lent records and references back where _lend took them.
void _take_back_files(KeptFiles& files, ScanResult& lent) {
  size_t record = 0, refs = 0;
  for (auto& [rel, scanned] : files) {
    if (scanned.refs) scanned.refs = std::move(lent.asset_refs[refs++]);
    if (scanned.record) scanned.record = std::move(lent.records[record++]);
  }
}

void _take_back(KeptScan& kept, BuildState& state) {
  _take_back_files(kept.pages, state.pages);
  _take_back_files(kept.posts, state.posts);
  state.kept_entries.reset();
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

void refresh_kept_scan(KeptScan& kept, const BuildState& state,
                       const std::vector<std::string>& changed, bool rescan_all) {
  if (rescan_all || state.known_codes != kept.known_codes)
    kept = keep_scan(state.site_path, state.known_codes);
  else
    update_kept_scan(kept, state.site_path, changed);
}

void finish_build_from_kept(BuildState& state, KeptScan& kept) {
  state.kept_entries.emplace();
  state.pages = _lend(kept.pages, state.kept_entries->pages);
  state.posts = _lend(kept.posts, state.kept_entries->posts);
  print_scan_counts(state);
  try {
    finish_build(state);
  } catch (...) {
    _take_back(kept, state);
    throw;
  }
  _take_back(kept, state);
}

}  // namespace ustel
