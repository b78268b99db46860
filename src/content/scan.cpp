#include "content/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "content/asset_refs.h"
#include "content/frontmatter_block.h"
#include "content/title_case.h"
#include "site/display.h"
#include "util/dir_listing.h"
#include "util/parallel.h"
#include "util/text_file.h"
#include "util/text_index.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr size_t BODY_LIMIT = 5000;  // code points kept for the search index
constexpr std::string_view MARKDOWN_SUFFIX = ".md";

bool _ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last non-empty component of a page base: pages/k/ gives k.
std::string_view _last_name(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  size_t slash = base.rfind('/');
  return slash == std::string_view::npos ? base : base.substr(slash + 1);
}

// The front-matter keys a record reads, found in one pass over the mapping.
struct RecordFields {
  const Value* title = nullptr;
  const Value* sort = nullptr;
  const Value* section_id = nullptr;
  const Value* author = nullptr;
  const Value* created = nullptr;
  const Value* modified = nullptr;
  const Value* language = nullptr;
  const Value* keywords = nullptr;
  const Value* description = nullptr;
};

RecordFields _record_fields(const Value& metadata) {
  RecordFields f;
  const Mapping* m = as_mapping(metadata);
  if (!m) return f;
  static const std::pair<std::string_view, const Value * RecordFields::*> KEYS[] = {
      {"title", &RecordFields::title},
      {"sort", &RecordFields::sort},
      {"section-id", &RecordFields::section_id},
      {"author", &RecordFields::author},
      {"created", &RecordFields::created},
      {"modified", &RecordFields::modified},
      {"language", &RecordFields::language},
      {"keywords", &RecordFields::keywords},
      {"description", &RecordFields::description},
  };
  // Keys are unique within a mapping, so the first match is the only one.
  for (const auto& [key, value] : m->items) {
    const std::string* name = as_text(key);
    if (!name) continue;
    for (const auto& [wanted, field] : KEYS) {
      if (*name == wanted) {
        f.*field = &value;
        break;
      }
    }
  }
  return f;
}

Value _value_or(const Value* v, Value fallback) { return v ? *v : std::move(fallback); }

std::string _display_or_empty(const Value* v) { return v ? display_text(*v) : std::string(); }

ContentRecord _make_record(std::string rel, Variant variant, const Value& metadata,
                           std::string_view body) {
  ContentRecord r;
  r.file = std::move(rel);
  r.base = std::move(*variant.base);
  r.code = std::move(variant.code);
  RecordFields f = _record_fields(metadata);
  r.title = is_set(f.title) ? *f.title : Value(title_from_name(_last_name(r.base)));
  r.sort = _value_or(f.sort, Null{});
  r.section_id = _value_or(f.section_id, Null{});
  r.author = _value_or(f.author, Null{});
  r.created = _display_or_empty(f.created);
  r.modified = _display_or_empty(f.modified);
  r.language = _value_or(f.language, "en");
  r.keywords = _value_or(f.keywords, "");
  r.description = _value_or(f.description, "");
  r.body = utf8_prefix(body, BODY_LIMIT);
  return r;
}

// The asset check reports each (asset, file) pair once, at its first
// occurrence, so a file's repeated references are dropped here already.
std::optional<FileAssetRefs> _collect_asset_refs(const std::string& rel, std::string_view text) {
  std::vector<std::string_view> views = find_asset_reference_views(text);
  if (views.empty()) return std::nullopt;
  FileAssetRefs file_refs{rel, {}};
  file_refs.refs.reserve(views.size());
  // A page refers to a few assets: looking through those kept is cheaper
  // than a hash set; a page with very many uses one.
  constexpr size_t LINEAR_REFS = 32;
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < views.size(); ++i) {
    std::string_view ref = views[i];
    bool repeated;
    if (views.size() <= LINEAR_REFS) {
      repeated = std::find(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(i), ref) !=
                 views.begin() + static_cast<std::ptrdiff_t>(i);
    } else {
      repeated = !seen.insert(ref).second;
    }
    if (!repeated) file_refs.refs.emplace_back(ref);
  }
  return file_refs;
}

// One Markdown file found by the walk. Its site-relative path is made on the
// thread that reads it.
struct WalkedFile {
  std::string sub;  // its path below the walked folder
  KnownRegular regular;
};

// The Markdown files of one folder's listing, in order. Names that are not
// UTF-8 cannot be written to nav.yml or search.json and are left out.
void _take_files(const DirListing& listing, const std::string& sub_prefix,
                 std::vector<WalkedFile>& out) {
  for (size_t i = 0; i < listing.files.size(); ++i) {
    const std::string& name = listing.files[i];
    if (!_ends_with(name, MARKDOWN_SUFFIX) || !is_valid_utf8(name)) continue;
    out.push_back({sub_prefix + name, listing.regular[i] ? KnownRegular::yes : KnownRegular::no});
  }
}

// The subfolder `name` of `dir_fd`, or -1; one that cannot be opened is
// skipped with everything below it.
int _open_subfolder(int dir_fd, const std::string& name) {
  if (!is_valid_utf8(name)) return -1;
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Files of a folder first, then each real subfolder in turn, depth-first;
// links to folders are not followed. Closes `dir_fd`.
void _walk(int dir_fd, const std::string& sub_prefix, std::vector<WalkedFile>& out) {
  DirListing listing = list_open_directory(dir_fd);
  if (listing.ok) {
    _take_files(listing, sub_prefix, out);
    for (const std::string& name : listing.dirs) {
      int fd = _open_subfolder(dir_fd, name);
      if (fd >= 0) _walk(fd, sub_prefix + name + "/", out);
    }
  }
  ::close(dir_fd);
}

// The same walk of the folder `root_fd` (left open), with the subtrees of
// its subfolders walked on `workers` threads and joined in order: listing
// thousands of folders is mostly waiting on the system, which several
// threads do at once.
std::vector<WalkedFile> _walk_on_threads(int root_fd, size_t workers) {
  std::vector<WalkedFile> out;
  DirListing listing = list_open_directory(root_fd);
  if (!listing.ok) return out;
  _take_files(listing, "", out);
  const std::vector<std::string>& dirs = listing.dirs;
  std::vector<std::vector<WalkedFile>> subtrees(dirs.size());
  run_in_order(
      dirs.size(), workers, dirs.size(),
      [&](size_t i) {
        int fd = _open_subfolder(root_fd, dirs[i]);
        if (fd >= 0) _walk(fd, dirs[i] + "/", subtrees[i]);
      },
      [&](size_t i) {
        out.insert(out.end(), std::make_move_iterator(subtrees[i].begin()),
                   std::make_move_iterator(subtrees[i].end()));
        std::vector<WalkedFile>().swap(subtrees[i]);
      });
  return out;
}

// The site-relative path of a walked file, with "/" separators.
std::string _site_relative(const std::string& rel_prefix, const std::string& sub) {
  std::string rel;
  rel.reserve(rel_prefix.size() + sub.size());
  rel += rel_prefix;
  rel += sub;
  for (char& ch : rel)
    if (ch == '\\') ch = '/';
  return rel;
}

// Files are read in runs of this many, each run on one thread: few enough
// that both cores stay busy to the end, enough that handing them out costs
// little.
constexpr size_t FILES_PER_TASK = 32;

// Tasks read ahead of the one being taken, at most.
constexpr size_t TASK_WINDOW = 64;

// `text` is nullopt for a file that could not be read or is not UTF-8.
ScannedFile _scan_text(std::string rel, Variant variant, std::optional<std::string_view> text) {
  ScannedFile out;
  static const Value NO_METADATA{Mapping{}};
  if (!text) {
    out.record = _make_record(std::move(rel), std::move(variant), NO_METADATA, {});
    return out;
  }

  // The one read of this file also serves the asset check, drafts included.
  out.refs = _collect_asset_refs(rel, *text);

  std::string_view whole(*text);
  std::optional<FrontMatterBlock> block = find_frontmatter_block(whole);
  Value metadata = NO_METADATA;
  if (block) {
    FrontMatterReading reading = read_block_metadata(whole, *block);
    metadata = std::move(reading.metadata);
    if (reading.problem)
      out.frontmatter_problem =
          FrontMatterProblem{rel, std::move(*reading.problem), reading.draft_line};
  }
  if (is_set(find_member(metadata, "draft"))) return out;
  // Publishing a page meant as a draft cannot be undone; leaving it out can.
  if (out.frontmatter_problem && out.frontmatter_problem->draft_line) return out;
  std::string_view body = block ? whole.substr(block->body_start) : whole;
  out.record = _make_record(std::move(rel), std::move(variant), metadata, body);
#ifndef USTEL_WITHOUT_LINK_CHECK
  out.record->links = find_page_links(out.record->file, body);
#endif
  return out;
}

// Files [first, first + count) of the walk. Each is opened relative to the
// walked folder: the kernel looks up only the components below it, and no
// folder has to be opened again.
void _run_task(int root_fd, const std::string& rel_prefix, const std::vector<WalkedFile>& files,
               size_t first, size_t count, const std::set<std::string>& known_codes,
               const ScanHooks& hooks, std::vector<ScannedFile>& results) {
  results.resize(count);
  thread_local ReadBuffer buffer;  // one for all the files this thread reads
  for (size_t k = 0; k < count; ++k) {
    const WalkedFile& file = files[first + k];
    std::string rel = _site_relative(rel_prefix, file.sub);
    Variant variant = identify_variant(rel, known_codes);
    if (!variant.base) continue;
    ScannedFile& scanned = results[k];
    std::optional<std::string_view> bytes =
        read_regular_file_into(root_fd, file.sub.c_str(), file.regular, buffer);
    std::optional<NamedDigest> digest;
    // Named as the file is named on disk: a backslash in a name stays one.
    if (hooks.digests && bytes) digest = NamedDigest{rel_prefix + file.sub, digest_bytes(*bytes)};
    scanned = _scan_text(std::move(rel), std::move(variant), text_of_bytes(bytes, buffer));
    scanned.digest = std::move(digest);
    if (hooks.scanned) hooks.scanned(scanned);
  }
}

// `directory` relative to `site_root` as a prefix ending in "/" ("" for the
// root itself), both taken as absolute paths without resolving links.
std::string _relative_prefix(const fs::path& directory, const fs::path& site_root) {
  std::error_code ec;
  fs::path dir = fs::absolute(directory, ec).lexically_normal();
  fs::path root = fs::absolute(site_root, ec).lexically_normal();
  std::string rel = dir.lexically_relative(root).generic_string();
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty() || rel == ".") return "";
  return rel + "/";
}

}  // namespace

std::string frontmatter_warning(const FrontMatterProblem& p) {
  std::string head = "Warning: could not read the front matter of " + p.file + " (" + p.problem;
  if (p.draft_line)
    return head + "); its line " + std::to_string(*p.draft_line) +
           " marks it a draft, so the page was left out.";
  return head + "); the page was built without it.";
}

ScannedFile scan_file(const fs::path& path, std::string rel,
                      const std::set<std::string>& known_codes) {
  Variant variant = identify_variant(rel, known_codes);
  if (!variant.base) return {};
  ReadBuffer buffer;
  std::optional<std::string_view> bytes =
      read_regular_file_into(AT_FDCWD, path.c_str(), KnownRegular::no, buffer);
  std::optional<NamedDigest> digest;
  if (bytes) digest = NamedDigest{rel, digest_bytes(*bytes)};
  ScannedFile scanned =
      _scan_text(std::move(rel), std::move(variant), text_of_bytes(bytes, buffer));
  scanned.digest = std::move(digest);
  return scanned;
}

Variant identify_variant(const std::string& rel, const std::set<std::string>& known_codes) {
  if (!_ends_with(rel, MARKDOWN_SUFFIX)) return {};
  std::string_view stem(rel.data(), rel.size() - MARKDOWN_SUFFIX.size());
  size_t slash = stem.rfind('/');
  size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string suffix(stem.substr(dot + 1));
    if (known_codes.count(suffix)) return {std::string(stem.substr(0, dot)), std::move(suffix)};
  }
  return {std::string(stem), std::nullopt};
}

namespace {

bool _is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool _is_ascii_alnum(char c) { return _is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// "de", "pt-BR", "zh-Hant", "es-419": how language codes are written.
bool _looks_like_language_code(std::string_view s) {
  if (s.size() < 2 || !_is_ascii_alpha(s[0]) || !_is_ascii_alpha(s[1])) return false;
  if (s.size() == 2) return true;
  std::string_view region = s.substr(3);
  return s[2] == '-' && region.size() >= 2 && region.size() <= 8 &&
         std::all_of(region.begin(), region.end(), _is_ascii_alnum);
}

bool _equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> code_like_suffix(std::string_view base,
                                            const std::set<std::string>& known_codes) {
  std::string_view name = _last_name(base);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string suffix(name.substr(dot + 1));
  if (known_codes.count(suffix)) return std::nullopt;
  if (_looks_like_language_code(suffix)) return suffix;
  for (const std::string& code : known_codes)
    if (_equal_ignoring_case(code, suffix)) return suffix;
  return std::nullopt;
}

ScanResult scan_and_categorize(const fs::path& directory, const fs::path& site_root,
                               const std::set<std::string>& known_codes, size_t workers,
                               const ScanHooks& hooks) {
  ScanResult out;
  int root_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return out;
  if (!workers) workers = worker_count();
  std::vector<WalkedFile> files;
  try {
    files = _walk_on_threads(root_fd, workers);
  } catch (...) {
    ::close(root_fd);
    throw;
  }
  const std::string rel_prefix = _relative_prefix(directory, site_root);
  const size_t task_count = (files.size() + FILES_PER_TASK - 1) / FILES_PER_TASK;

  // Every task fills its own results, so the threads never share one, and
  // the files are taken in walk order whatever the timing. Results are let go
  // as they are taken: only a window of files is held beyond its record.
  std::vector<std::vector<ScannedFile>> results(task_count);
  out.records.reserve(files.size());
  auto take = [&](size_t i) {
    for (ScannedFile& scanned : results[i]) {
      if (hooks.in_order) hooks.in_order(scanned);
      if (scanned.refs) out.asset_refs.push_back(std::move(*scanned.refs));
      if (scanned.record) out.records.push_back(std::move(*scanned.record));
      if (scanned.frontmatter_problem)
        out.frontmatter_problems.push_back(std::move(*scanned.frontmatter_problem));
      if (scanned.digest) out.digests.push_back(std::move(*scanned.digest));
    }
    std::vector<ScannedFile>().swap(results[i]);
  };
  try {
    run_in_order(
        task_count, workers, TASK_WINDOW,
        [&](size_t i) {
          size_t first = i * FILES_PER_TASK;
          _run_task(root_fd, rel_prefix, files, first,
                    std::min(FILES_PER_TASK, files.size() - first), known_codes, hooks, results[i]);
        },
        take);
  } catch (...) {
    ::close(root_fd);
    throw;
  }
  ::close(root_fd);
  return out;
}

std::vector<VariantGroup> group_by_base(const std::vector<ContentRecord>& records) {
  std::vector<VariantGroup> groups;
  groups.reserve(records.size());
  TextIndex index = make_text_index(records.size());  // views into the records' bases
  for (const ContentRecord& r : records) {
    auto [at, added] = add_text(index, r.base);
    if (added) groups.push_back(VariantGroup{r.base, {}});
    auto& variants = groups[at].variants;
    // A code filed twice keeps its place and takes the later record.
    bool replaced = false;
    for (auto& [code, record] : variants) {
      if (code == r.code) {
        record = &r;
        replaced = true;
        break;
      }
    }
    if (!replaced) variants.emplace_back(r.code, &r);
  }
  return groups;
}

const ContentRecord& select_primary(const VariantGroup& group,
                                    const std::optional<std::string>& default_code) {
  auto filed_under = [&](const std::optional<std::string>& code) -> const ContentRecord* {
    for (const auto& [c, record] : group.variants)
      if (c == code) return record;
    return nullptr;
  };
  if (default_code && !default_code->empty()) {
    if (const ContentRecord* r = filed_under(default_code)) return *r;
  }
  if (const ContentRecord* r = filed_under(std::nullopt)) return *r;
  return *group.variants.front().second;
}

}  // namespace ustel
