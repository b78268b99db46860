// The check for links and images of the pages and posts that point inside
// the site to something that is not there or not published.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel {

// What the check reads first: the records with their links.
struct LinkSources {
  const std::filesystem::path& site_path;
  const std::vector<ContentRecord>& pages;
  const std::vector<ContentRecord>& posts;
};

// A page or post under the digest of its file or base, and that name (a
// view into the record: comparing it here spares a look into the record).
struct IndexedPage {
  size_t hash = 0;
  std::string_view name;
  const ContentRecord* record = nullptr;
};

// Where one link leads, as far as it can be told without the merged
// sections: whether a page is published depends on its section.
struct LinkFinding {
  enum class Kind { fine, missing, not_a_page, page };
  Kind kind = Kind::fine;
  std::string_view target;  // as written; the link's own text
  // For a page: the records named by the file, or by the base, that the
  // link opens (none by the base where every base is its file without
  // ".md"); `on_disk` when neither names one but the file is there.
  std::span<const IndexedPage> by_file, by_base;
  bool on_disk = false;
};

struct LinkingFile {
  const ContentRecord* record = nullptr;
  std::vector<LinkFinding> findings;  // in text order, those that may warn
};

// Pages sorted by digest (then by the name itself), with where each run of
// digests of the same leading bits starts: a lookup reads one directory
// entry and a run of about one page instead of searching the whole index,
// whose entries, spread over megabytes, each cost a miss of the cache.
struct SortedPages {
  std::vector<IndexedPage> pages;
  std::vector<uint32_t> starts;  // one more than there are runs
  unsigned shift = 0;            // a digest's run: digest >> shift
};

// The pages and posts, published or not, by their file and by their base: a
// large site holds tens of thousands, so no hash table of lists, and sorting
// them by name took most of the check's time.
struct PageIndex {
  SortedPages by_file, by_base;
  bool bases_are_files = false;  // no page has variants: by_base is not made
};

// Every file with a link that may warn, in path order (pages/, then
// posts/). Refers to the records, which must stay where they are.
struct FoundLinks {
  std::vector<LinkingFile> files;
  std::unique_ptr<PageIndex> pages;  // where the findings point; made at the first page link
};

// The part of the check that needs no sections: it runs beside the
// navigation stage.
FoundLinks find_site_links(const LinkSources& in);

// The warnings, each once per file and target: files in path order, a
// file's targets in text order. Pages that are not published (a draft
// section) are not checked themselves, nor counted as link targets.
std::vector<std::string> link_warnings(const FoundLinks& found, const std::vector<Value>& sections);

// Prints link_warnings in yellow. Never fails the build.
void run_link_stage(const FoundLinks& found, const std::vector<Value>& sections);

}  // namespace ustel
