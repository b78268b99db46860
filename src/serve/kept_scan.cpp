#include "serve/kept_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "build/assets.h"
#include "build/nav_yml.h"
#include "build/navigation.h"
#include "build/pwa.h"
#include "build/search_index.h"
#include "site/display.h"
#include "site/json_text.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/piece_store.h"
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

// On the scanning thread: the record's search.json entry head, rendered and
// compressed (the heads of a large site are as large as search.json).
void _render_and_pack(ScannedFile& scanned) {
  keep_search_entry(scanned);
  if (scanned.record) scanned.rendered = pack_bytes(scanned.rendered);
}

// The head goes to the kept scan's store on disk, when it has one: the heads
// of a large site would otherwise be most of what the server holds.
KeptFile _kept(const KeptScan& scan, ScannedFile scanned) {
  KeptFile kept;
  if (scanned.record) {
    kept.head = store_packed_piece(scan.store, std::move(scanned.rendered));
    kept.scanned.record = std::make_unique<ContentRecord>(std::move(*scanned.record));
    kept.scanned.has_record = true;
  }
  if (scanned.refs) kept.scanned.refs = keep_refs(scanned.refs->refs);
  if (scanned.frontmatter_problem)
    kept.scanned.frontmatter_problem =
        std::make_unique<FrontMatterProblem>(std::move(*scanned.frontmatter_problem));
  kept.scanned.digest = std::move(scanned.digest);
  return kept;
}

// A Markdown file added, read again or gone: the asset check and the web
// app's cache name look at it again.
void _touch(KeptScan& kept, const std::string& rel) {
  kept.touched.push_back(rel);
  kept.pwa.rescanned.push_back(rel);
}

// Puts the kept records back into the kept files, before files come or go.
void _return_records(KeptScan& kept) {
  KeptRecords& records = kept.records;
  if (!records.valid) return;
  for (auto [files, result] :
       {std::pair{&kept.pages, &records.pages}, {&kept.posts, &records.posts}})
    for (auto& [rel, file] : *files)
      if (file.scanned.has_record)
        file.scanned.record =
            std::make_unique<ContentRecord>(std::move(result->records[file.slot]));
  records = KeptRecords{};
}

// Takes a file's new scan in place of its kept record, when the records are
// kept and the file keeps its base and code and has, before and after, a
// record and no front matter problem: nothing else about the records changes.
bool _swap_in(KeptScan& kept, KeptFiles& files, const std::string& rel, ScannedFile& scanned) {
  KeptRecords& records = kept.records;
  auto it = files.find(rel);
  if (!records.valid || it == files.end() || !it->second.scanned.has_record ||
      it->second.scanned.frontmatter_problem || !scanned.record || scanned.frontmatter_problem)
    return false;
  bool page = &files == &kept.pages;
  size_t slot = it->second.slot;
  ContentRecord& record = (page ? records.pages : records.posts).records[slot];
  if (record.base != scanned.record->base || record.code != scanned.record->code) return false;
  KeptFile fresh = _kept(kept, std::move(scanned));
  record = std::move(*fresh.scanned.record);
  fresh.scanned.record.reset();  // lives among the kept records now
  (page ? records.page_heads : records.post_heads)[slot] = fresh.head;
  fresh.slot = slot;
  it->second = std::move(fresh);
  if (page && records.group_of_page[slot] != SIZE_MAX)
    records.changes.changed.push_back(records.group_of_page[slot]);
  _touch(kept, rel);
  return true;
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
void _walk(KeptScan& kept, KeptFiles& files, const fs::path& site_path, const fs::path& dir) {
  _return_records(kept);
  ScanHooks hooks;
  hooks.scanned = _render_and_pack;
  hooks.digests = true;  // for the web app's cache name, which may be turned on any time
  hooks.in_order = [&](ScannedFile& scanned) {
    if (const std::string* rel = _kept_name(scanned)) {
      std::string key = *rel;
      _touch(kept, key);
      files.insert_or_assign(files.end(), std::move(key), _kept(kept, std::move(scanned)));
    }
    scanned = ScannedFile{};  // taken: the scan's own result keeps nothing
  };
  scan_and_categorize(dir, site_path, kept.known_codes, 0, hooks);
}

void _rescan_folder(KeptScan& kept, const fs::path& site_path, std::string_view folder) {
  _return_records(kept);
  KeptFiles& files = _files_of(kept, folder);
  files.clear();
  kept.assets.valid = false;  // every file of the folder is looked at again
  std::error_code ec;
  fs::path dir = site_path / folder;
  if (fs::is_directory(dir, ec)) _walk(kept, files, site_path, dir);
}

// Forgets `rel` and, when it was a folder, every file kept below it.
void _erase(KeptScan& kept, KeptFiles& files, const std::string& rel) {
  // In walk order a folder's files and subfolders stand together, starting
  // at "rel/" itself (an empty file name sorts first).
  std::string prefix = rel + "/";
  auto inside = files.lower_bound(prefix);
  auto in_folder = [&](KeptFiles::iterator it) {
    return it != files.end() && it->first.starts_with(prefix);
  };
  if (!files.count(rel) && !in_folder(inside)) return;
  _return_records(kept);
  if (files.erase(rel)) _touch(kept, rel);
  for (auto it = inside; in_folder(it); it = files.erase(it)) _touch(kept, it->first);
}

void _add_file(KeptScan& kept, KeptFiles& files, const fs::path& path, const std::string& rel) {
  ScannedFile scanned = scan_file(path, rel, kept.known_codes);
  _render_and_pack(scanned);
  if (_swap_in(kept, files, rel, scanned)) return;
  _erase(kept, files, rel);
  _return_records(kept);
  files.insert_or_assign(rel, _kept(kept, std::move(scanned)));
  _touch(kept, rel);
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
  std::string_view name = std::string_view(rel).substr(rel.rfind('/') + 1);
  fs::path path = site_path / rel;
  struct stat lst {};
  bool there =
      _reached_by_walk(site_path, rel) && is_valid_utf8(name) && ::lstat(path.c_str(), &lst) == 0;
  if (there && S_ISDIR(lst.st_mode)) {
    _erase(kept, files, rel);
    _walk(kept, files, site_path, path);
    return;
  }
  if (there && S_ISLNK(lst.st_mode)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      there = false;  // links to folders are not followed
  }
  if (there && _ends_with(name, MARKDOWN_SUFFIX))
    _add_file(kept, files, path, rel);
  else
    _erase(kept, files, rel);
}

// The kept files' records into `out`, in walk order, each file noting its
// record's place; the heads are shared, and the asset references stay with
// the files: the asset check reads them there.
void _gather(KeptFiles& files, ScanResult& out, std::vector<Piece>& heads) {
  out.records.reserve(files.size());
  heads.reserve(files.size());
  for (auto& [rel, kept] : files) {
    KeptScanned& scanned = kept.scanned;
    if (scanned.has_record) {
      kept.slot = out.records.size();
      out.records.push_back(std::move(*scanned.record));
      scanned.record.reset();
      heads.push_back(kept.head);
    }
    if (scanned.frontmatter_problem)
      out.frontmatter_problems.push_back(*scanned.frontmatter_problem);
  }
}

uint64_t _next_groups_id() {
  static std::atomic<uint64_t> made{0};
  return ++made;
}

// Lends the kept records and page groups to `state`, gathering them first
// when files came or went since they were last gathered.
void _lend(KeptScan& kept, BuildState& state) {
  KeptRecords& records = kept.records;
  if (!records.valid) {
    _gather(kept.pages, records.pages, records.page_heads);
    _gather(kept.posts, records.posts, records.post_heads);
    records.page_groups = group_by_base(records.pages.records);
    records.group_of_page.assign(records.pages.records.size(), SIZE_MAX);
    const ContentRecord* first = records.pages.records.data();
    for (size_t g = 0; g < records.page_groups.size(); ++g)
      for (const auto& [code, record] : records.page_groups[g].variants)
        records.group_of_page[record - first] = g;
    records.changes = KnownGroupChanges{_next_groups_id(), {}};
    records.valid = true;
  }
  // Moving the vectors keeps their elements where they are, so the groups'
  // pointers into the records hold while they are lent.
  state.pages = std::move(records.pages);
  state.posts = std::move(records.posts);
  state.page_groups = std::move(records.page_groups);
}

// Puts the lent records back. Once a build is done its navigation has seen
// the changed groups; after a failed one they stay named for the next.
void _take_back(KeptScan& kept, BuildState& state, bool built) {
  KeptRecords& records = kept.records;
  records.pages = std::move(state.pages);
  records.posts = std::move(state.posts);
  records.page_groups = std::move(state.page_groups);
  if (built) records.changes.changed.clear();
}

// --- the asset check over the kept references ---

bool _may_leave_assets(std::string_view path) {
  for (size_t at = 0; at <= path.size();) {
    size_t slash = std::min(path.find('/', at), path.size());
    if (path.substr(at, slash - at) == "..") return true;
    at = slash + 1;
  }
  return false;
}

bool _asset_exists(KeptAssetCheck& check, const fs::path& site_path, const std::string& path) {
  // A path that may leave assets/ can name something whose changes the
  // check is not told of: it is looked up every time.
  if (_may_leave_assets(path)) return asset_exists(site_path, path);
  auto [it, inserted] = check.exists.try_emplace(path, false);
  if (inserted) it->second = asset_exists(site_path, path);
  return it->second;
}

// A file's references to missing assets, each once, into the check.
void _check_file(KeptAssetCheck& check, const fs::path& site_path, const std::string& rel,
                 const KeptScanned& scanned) {
  if (!scanned.refs) return;
  check.missing.erase(rel);
  std::string missing;
  std::set<std::string_view> seen;
  std::string path;
  for_each_kept_ref(*scanned.refs, [&](std::string_view ref) {
    if (!seen.insert(ref).second) return;
    path.assign(ref);
    if (_asset_exists(check, site_path, path)) return;
    missing += ref;
    missing += '\n';
  });
  if (!missing.empty()) check.missing.emplace(rel, KeptRefs{std::move(missing)});
}

const KeptFile* _find_kept(const KeptScan& kept, const std::string& rel) {
  for (const KeptFiles* files : {&kept.pages, &kept.posts}) {
    auto it = files->find(rel);
    if (it != files->end()) return &it->second;
  }
  return nullptr;
}

// Brings the check up to date with the kept scan.
void _refresh_asset_check(KeptScan& kept, const fs::path& site_path) {
  KeptAssetCheck& check = kept.assets;
  if (!check.valid) {
    check.exists.clear();
    check.missing.clear();
    for (const KeptFiles* files : {&kept.pages, &kept.posts})
      for (const auto& [rel, file] : *files) _check_file(check, site_path, rel, file.scanned);
  } else {
    for (const std::string& rel : kept.touched) {
      check.missing.erase(rel);
      if (const KeptFile* file = _find_kept(kept, rel))
        _check_file(check, site_path, rel, file->scanned);
    }
  }
  // Let go of the room too: after a full scan it held every file's name,
  // and a rebuild after one save names one.
  std::vector<std::string>().swap(kept.touched);
  check.valid = true;
}

// The warnings a build's asset check gives: the references of config.yml
// and of the theme file are looked at afresh every time, the Markdown
// files' from the check.
AssetWarnings _asset_warnings(KeptScan& kept, const fs::path& site_path, const Value& cfg) {
  AssetWarnings warnings;
  std::set<AssetRef> seen;
  for (const AssetRef& ref : settings_asset_refs(site_path, cfg))
    if (seen.insert(ref).second && !_asset_exists(kept.assets, site_path, ref.first))
      add_asset_warning(warnings, ref.first, ref.second);
  AssetRef key;
  for (const auto& [file, missing] : kept.assets.missing)
    for_each_kept_ref(missing, [&](std::string_view path) {
      key.first.assign(path);
      key.second.assign(file);
      if (!seen.count(key)) add_asset_warning(warnings, path, file);
    });
  return warnings;
}

// --- the files the web app's walk lists ---

constexpr std::string_view WALKED_FOLDERS[] = {"pages", "posts", "assets"};

void _erase_folder_files(KeptFolderFiles& kept, const std::string& rel) {
  kept.files.erase(rel);
  // Component order keeps a folder's contents together, from "rel/" on.
  std::string prefix = rel + "/";
  auto it = kept.files.lower_bound(prefix);
  while (it != kept.files.end() && it->compare(0, prefix.size(), prefix) == 0)
    it = kept.files.erase(it);
}

void _walk_folder_files(KeptFolderFiles& kept, const fs::path& site_path, const std::string& rel) {
  for (std::string& path : files_in_path_order(site_path, rel)) kept.files.insert(std::move(path));
}

// The listed files at `rel` and below it, in the list's order.
std::vector<std::string> _folder_files_at(const KeptFolderFiles& kept, const std::string& rel) {
  std::vector<std::string> out;
  if (kept.files.count(rel)) out.push_back(rel);
  std::string prefix = rel + "/";
  for (auto it = kept.files.lower_bound(prefix);
       it != kept.files.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
    out.push_back(*it);
  return out;
}

// What the walk finds at `rel` now, after it changed.
void _find_folder_file(KeptFolderFiles& kept, const fs::path& site_path, const std::string& rel) {
  size_t slash = rel.find('/');
  std::string_view top = std::string_view(rel).substr(0, slash);
  if (std::find(std::begin(WALKED_FOLDERS), std::end(WALKED_FOLDERS), top) ==
      std::end(WALKED_FOLDERS))
    return;
  _erase_folder_files(kept, rel);
  if (slash == std::string::npos) return _walk_folder_files(kept, site_path, rel);
  // The walk goes down real folders only, never through links to folders.
  for (size_t at = rel.find('/', slash + 1); at != std::string::npos; at = rel.find('/', at + 1)) {
    struct stat st {};
    if (::lstat((site_path / rel.substr(0, at)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  }
  fs::path path = site_path / rel;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) return;  // gone
  if (S_ISDIR(lst.st_mode)) return _walk_folder_files(kept, site_path, rel);
  struct stat st {};
  if (S_ISLNK(lst.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  kept.files.insert(rel);
}

// The same, noting whether the list changed (an edit of a file leaves it as
// it was).
void _update_folder_file(KeptFolderFiles& kept, const fs::path& site_path, const std::string& rel) {
  std::vector<std::string> before = _folder_files_at(kept, rel);
  _find_folder_file(kept, site_path, rel);
  if (_folder_files_at(kept, rel) != before) ++kept.version;
}

// --- the digests of the kept files, for the web app's cache name ---

KnownDigests _scanned_digests(const KeptScan& kept) {
  KnownDigests known;
  known.reserve(kept.pages.size() + kept.posts.size() + 2);
  for (const KeptFiles* files : {&kept.pages, &kept.posts})
    for (const auto& [rel, file] : *files)
      if (const std::optional<NamedDigest>& d = file.scanned.digest)
        known.emplace(d->file, d->digest);
  return known;
}

// Walks the folders when the kept list is not valid.
void _ensure_folder_files(KeptFolderFiles& kept, const fs::path& site_path) {
  if (kept.valid) return;
  kept.files.clear();
  for (std::string_view folder : WALKED_FOLDERS)
    _walk_folder_files(kept, site_path, std::string(folder));
  kept.valid = true;
  ++kept.version;
}

// The digest the kept scan took of one Markdown file, if it holds one.
std::optional<FileDigest> _scanned_digest(const KeptScan& kept, std::string_view rel) {
  const KeptFile* file = _find_kept(kept, std::string(rel));
  if (!file || !file->scanned.digest) return std::nullopt;
  return file->scanned.digest->digest;
}

// The kept list, walked first when it is not valid.
std::vector<std::string> _folder_files(KeptFolderFiles& kept, const fs::path& site_path) {
  _ensure_folder_files(kept, site_path);
  // The folders in the walk's order, not in path order.
  std::vector<std::string> out;
  out.reserve(kept.files.size());
  for (std::string_view folder : WALKED_FOLDERS) {
    std::string prefix = std::string(folder) + "/";
    for (auto it = kept.files.lower_bound(prefix);
         it != kept.files.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
      out.push_back(*it);
  }
  return out;
}

}  // namespace

KeptRefs keep_refs(const std::vector<std::string>& refs) {
  KeptRefs kept;
  size_t size = 0;
  for (const std::string& ref : refs) size += ref.size() + 1;
  kept.lines.reserve(size);
  for (const std::string& ref : refs) {
    kept.lines += ref;
    kept.lines += '\n';
  }
  return kept;
}

bool PathOrderLess::operator()(std::string_view a, std::string_view b) const {
  return path_order_less(a, b);
}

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
  kept.store = open_piece_store(site_path);
  for (std::string_view folder : CONTENT_FOLDERS) _rescan_folder(kept, site_path, folder);
  return kept;
}

void update_kept_scan(KeptScan& kept, const fs::path& site_path,
                      const std::vector<std::string>& changed) {
  if (kept.folder_files.valid)
    for (const std::string& rel : changed) _update_folder_file(kept.folder_files, site_path, rel);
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

void note_asset_change(KeptScan& kept) { kept.assets.valid = false; }

std::shared_ptr<const PiecedFile> finish_build_from_kept(
    BuildState& state, KeptScan& kept, std::optional<ExistingNavRead> previous_nav,
    const OutputsReady& ready, const PlaceSearch& place_search) {
  _lend(kept, state);
  const fs::path& site_path = state.site_path;
  const Value& cfg = state.cfg;
  KeptOutput output{
      kept.records.page_heads,
      kept.records.post_heads,
      *kept.nav_memo,
      kept.records.changes,
      [&kept, &site_path, &cfg] {
        _refresh_asset_check(kept, site_path);
        return _asset_warnings(kept, site_path, cfg);
      },
      kept.pwa,
      PwaKeptSources{[&kept, &site_path] { return _folder_files(kept.folder_files, site_path); },
                     [&kept, &site_path] {
                       _ensure_folder_files(kept.folder_files, site_path);
                       return kept.folder_files.version;
                     },
                     [&kept] { return _scanned_digests(kept); },
                     [&kept](std::string_view rel) { return _scanned_digest(kept, rel); }},
      ready,
      place_search};
  std::shared_ptr<const PiecedFile> search;
  try {
    search = finish_build(state, output, std::move(previous_nav));
  } catch (...) {
    _take_back(kept, state, false);
    throw;
  }
  _take_back(kept, state, true);
  return search;
}

}  // namespace ustel
