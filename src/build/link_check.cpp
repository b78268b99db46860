#include "build/link_check.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_set>

#include "build/assets.h"
#include "build/search_index.h"
#include "util/console.h"

namespace ustel {

namespace {

constexpr std::string_view MARKDOWN_SUFFIX = ".md";

using Kind = LinkFinding::Kind;

std::string _link_warning(Kind problem, std::string_view target, std::string_view file) {
  std::string warning = problem == Kind::page ? "Warning: link to an unpublished page: "
                        : problem == Kind::not_a_page
                            ? "Warning: link to a file that is not a page: "
                            : "Warning: link target not found: ";
  warning += target;
  warning += "\n  Linked from: ";
  warning += file;
  return warning;
}

size_t _digest(std::string_view name) { return XXH3_64bits(name.data(), name.size()); }

// The order of the index: by digest, then by name (two names of one digest
// stay apart).
bool _before(const IndexedPage& page, size_t hash, std::string_view name) {
  return page.hash != hash ? page.hash < hash : page.name < name;
}

template <std::string ContentRecord::*key>
SortedPages _indexed_by(const LinkSources& in) {
  std::vector<IndexedPage> unsorted;
  unsorted.reserve(in.pages.size() + in.posts.size());
  for (const std::vector<ContentRecord>* records : {&in.pages, &in.posts})
    for (const ContentRecord& r : *records) unsorted.push_back({_digest(r.*key), r.*key, &r});
  // About as many runs as pages, two at the least (a shift by every bit of
  // a digest is undefined).
  SortedPages index;
  const size_t runs = std::max<size_t>(2, std::bit_ceil(unsorted.size()));
  index.shift = static_cast<unsigned>(std::numeric_limits<size_t>::digits - std::countr_zero(runs));
  // Counted into their runs and placed there, the pages are in order of
  // their digests' leading bits in two passes, and each run of about one
  // page is sorted by itself: sorting the whole index took longer.
  index.starts.assign(runs + 1, 0);
  for (const IndexedPage& page : unsorted) ++index.starts[(page.hash >> index.shift) + 1];
  for (size_t run = 1; run <= runs; ++run) index.starts[run] += index.starts[run - 1];
  std::vector<uint32_t> next(index.starts.begin(), index.starts.end() - 1);
  index.pages.resize(unsorted.size());
  for (const IndexedPage& page : unsorted) index.pages[next[page.hash >> index.shift]++] = page;
  for (size_t run = 0; run < runs; ++run)
    if (index.starts[run + 1] - index.starts[run] > 1)
      std::sort(
          index.pages.begin() + index.starts[run], index.pages.begin() + index.starts[run + 1],
          [](const IndexedPage& a, const IndexedPage& b) { return _before(a, b.hash, b.name); });
  return index;
}

// A link may name a variant's own file or, as the menu does, its page base
// with ".md", which opens the variant of the reader's language.
std::unique_ptr<PageIndex> _index_pages(const LinkSources& in) {
  auto index = std::make_unique<PageIndex>();
  index->by_file = _indexed_by<&ContentRecord::file>(in);
  // Without variants every base is its file without ".md": the index by
  // base would find what the index by file finds, so it is not made.
  auto has_code = [](const ContentRecord& r) { return r.code.has_value(); };
  index->bases_are_files = std::none_of(in.pages.begin(), in.pages.end(), has_code) &&
                           std::none_of(in.posts.begin(), in.posts.end(), has_code);
  if (!index->bases_are_files) index->by_base = _indexed_by<&ContentRecord::base>(in);
  return index;
}

// The pages of the index named `value`.
std::span<const IndexedPage> _named(const SortedPages& index, std::string_view value) {
  size_t hash = _digest(value);
  size_t run = hash >> index.shift;
  const IndexedPage* first = index.pages.data() + index.starts[run];
  const IndexedPage* end = index.pages.data() + index.starts[run + 1];
  while (first != end && _before(*first, hash, value)) ++first;
  const IndexedPage* last = first;
  while (last != end && last->hash == hash && last->name == value) ++last;
  return {first, last};
}

LinkFinding _finding(Kind kind) {
  LinkFinding f;
  f.kind = kind;
  return f;
}

struct Finder {
  const LinkSources& in;
  FoundLinks& found;
  // Answers by path, so that an image used by many files is looked up on disk once.
  std::unordered_map<std::string, bool> exists;

  bool exists_in_site(const std::string& path) {
    auto [it, inserted] = exists.try_emplace(path, false);
    if (inserted) it->second = asset_exists(in.site_path, path);
    return it->second;
  }

  LinkFinding page(const std::string& path) {
    if (!path.starts_with("pages/") && !path.starts_with("posts/"))
      return _finding(exists_in_site(path) ? Kind::not_a_page : Kind::missing);
    if (!found.pages) found.pages = _index_pages(in);
    LinkFinding f = _finding(Kind::page);
    f.by_file = _named(found.pages->by_file, path);
    if (!found.pages->bases_are_files)
      f.by_base = _named(found.pages->by_base,
                         std::string_view(path.data(), path.size() - MARKDOWN_SUFFIX.size()));
    // A Markdown file the scan kept no record of is a draft.
    if (f.by_file.empty() && f.by_base.empty()) {
      f.on_disk = exists_in_site(path);
      if (!f.on_disk) f.kind = Kind::missing;
    }
    return f;
  }

  LinkFinding find(const ContentRecord& from, const PageLink& link) {
    LinkPlace place = locate_link(from.file, link);
    switch (place.kind) {
      case LinkPlace::Kind::unchecked:
        // A default finding is fine, so the caller drops it.
        return {};
      case LinkPlace::Kind::outside:
        return _finding(Kind::missing);
      case LinkPlace::Kind::page:
        return page(place.path);
      case LinkPlace::Kind::file:
        return _finding(exists_in_site(place.path) ? Kind::fine : Kind::missing);
    }
    return {};
  }
};

// Posts have no section: they are always published.
bool _is_live(const ContentRecord& r, const std::unordered_set<std::string>& draft_codes) {
  return r.file.starts_with("posts/") || is_live_page(r, draft_codes);
}

bool _any_live(std::span<const IndexedPage> pages,
               const std::unordered_set<std::string>& draft_codes) {
  for (const IndexedPage& page : pages)
    if (_is_live(*page.record, draft_codes)) return true;
  return false;
}

}  // namespace

FoundLinks find_site_links(const LinkSources& in) {
  FoundLinks found;
  Finder finder{in, found, {}};
  for (const std::vector<ContentRecord>* records : {&in.pages, &in.posts}) {
    // Sorted by name beside the record: reaching into each record for its
    // name again at every comparison cost more than the comparisons.
    std::vector<std::pair<std::string_view, const ContentRecord*>> linking;
    for (const ContentRecord& r : *records)
      if (!r.links.empty()) linking.emplace_back(r.file, &r);
    std::sort(linking.begin(), linking.end(),
              [](const auto& a, const auto& b) { return path_order_less(a.first, b.first); });
    for (const auto& [name, r] : linking) {
      LinkingFile file{r, {}};
      for (const PageLink& link : r->links) {
        LinkFinding f = finder.find(*r, link);
        if (f.kind == Kind::fine) continue;
        f.target = link.target;
        file.findings.push_back(f);
      }
      if (!file.findings.empty()) found.files.push_back(std::move(file));
    }
  }
  return found;
}

std::vector<std::string> link_warnings(const FoundLinks& found,
                                       const std::vector<Value>& sections) {
  std::vector<std::string> warnings;
  std::unordered_set<std::string> draft_codes = draft_section_codes(sections);
  for (const LinkingFile& file : found.files) {
    const ContentRecord& from = *file.record;
    if (!_is_live(from, draft_codes)) continue;
    // An image and a link to the same target are one warning.
    std::vector<std::string_view> warned;
    for (const LinkFinding& f : file.findings) {
      // One live record under either name is enough. Two empty spans hold none, so a draft's link
      // goes on to warn.
      if (f.kind == Kind::page &&
          (_any_live(f.by_file, draft_codes) || _any_live(f.by_base, draft_codes)))
        continue;
      if (std::find(warned.begin(), warned.end(), f.target) != warned.end()) continue;
      warned.push_back(f.target);
      warnings.push_back(_link_warning(f.kind, f.target, from.file));
    }
  }
  return warnings;
}

void run_link_stage(const FoundLinks& found, const std::vector<Value>& sections) {
  print_lines(link_warnings(found, sections), Colour::yellow);
}

}  // namespace ustel
