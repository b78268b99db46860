#include "build/link_check.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "build/assets.h"
#include "build/search_index.h"
#include "util/console.h"

namespace ustel {

namespace {

constexpr std::string_view MARKDOWN_SUFFIX = ".md";

enum class Problem { none, missing, unpublished, not_a_page };

std::string _link_warning(Problem problem, std::string_view target, std::string_view file) {
  std::string warning = problem == Problem::unpublished ? "Warning: link to an unpublished page: "
                        : problem == Problem::not_a_page
                            ? "Warning: link to a file that is not a page: "
                            : "Warning: link target not found: ";
  warning += target;
  warning += "\n  Linked from: ";
  warning += file;
  return warning;
}

// The pages and posts by file and by base, published or not. A link may
// name a variant's own file or, as the menu does, its page base with ".md",
// which opens the variant of the reader's language.
struct PageIndex {
  std::unordered_set<std::string_view> live_files, live_bases, hidden_files, hidden_bases;
};

PageIndex _index_pages(const LinkInputs& in) {
  PageIndex index;
  std::unordered_set<std::string> draft_codes = draft_section_codes(in.sections);
  for (const std::vector<ContentRecord>* records : {&in.pages, &in.posts}) {
    for (const ContentRecord& r : *records) {
      bool live = records == &in.posts || is_live_page(r, draft_codes);
      (live ? index.live_files : index.hidden_files).insert(r.file);
      (live ? index.live_bases : index.hidden_bases).insert(r.base);
    }
  }
  return index;
}

struct Checker {
  const LinkInputs& in;
  std::optional<PageIndex> pages;  // made when a first page link is checked
  std::unordered_map<std::string, bool> exists;

  bool exists_in_site(const std::string& path) {
    auto [it, inserted] = exists.try_emplace(path, false);
    if (inserted) it->second = asset_exists(in.site_path, path);
    return it->second;
  }

  Problem page_problem(const std::string& path) {
    if (!path.starts_with("pages/") && !path.starts_with("posts/"))
      return exists_in_site(path) ? Problem::not_a_page : Problem::missing;
    if (!pages) pages = _index_pages(in);
    std::string_view base(path.data(), path.size() - MARKDOWN_SUFFIX.size());
    if (pages->live_files.count(path) || pages->live_bases.count(base)) return Problem::none;
    if (pages->hidden_files.count(path) || pages->hidden_bases.count(base))
      return Problem::unpublished;
    // A Markdown file the scan kept no record of is a draft.
    return exists_in_site(path) ? Problem::unpublished : Problem::missing;
  }

  Problem problem(const ContentRecord& from, const PageLink& link) {
    LinkPlace place = locate_link(from.file, link);
    switch (place.kind) {
      case LinkPlace::Kind::unchecked:
        return Problem::none;
      case LinkPlace::Kind::outside:
        return Problem::missing;
      case LinkPlace::Kind::page:
        return page_problem(place.path);
      case LinkPlace::Kind::file:
        return exists_in_site(place.path) ? Problem::none : Problem::missing;
    }
    return Problem::none;
  }
};

}  // namespace

std::vector<std::string> validate_links(const LinkInputs& in) {
  std::vector<std::string> warnings;
  Checker checker{in, std::nullopt, {}};
  std::unordered_set<std::string> draft_codes = draft_section_codes(in.sections);
  for (const std::vector<ContentRecord>* records : {&in.pages, &in.posts}) {
    std::vector<const ContentRecord*> linking;
    for (const ContentRecord& r : *records)
      if (!r.links.empty() && (records == &in.posts || is_live_page(r, draft_codes)))
        linking.push_back(&r);
    std::sort(linking.begin(), linking.end(), [](const ContentRecord* a, const ContentRecord* b) {
      return path_order_less(a->file, b->file);
    });
    for (const ContentRecord* r : linking) {
      // An image and a link to the same target are one warning.
      std::vector<std::string_view> warned;
      for (const PageLink& link : r->links) {
        Problem problem = checker.problem(*r, link);
        if (problem == Problem::none ||
            std::find(warned.begin(), warned.end(), link.target) != warned.end())
          continue;
        warned.push_back(link.target);
        warnings.push_back(_link_warning(problem, link.target, r->file));
      }
    }
  }
  return warnings;
}

void run_link_stage(const LinkInputs& in) { print_lines(validate_links(in), Colour::yellow); }

}  // namespace ustel
