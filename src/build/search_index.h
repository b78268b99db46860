// The search index, search.json.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "build/nav_yml.h"
#include "content/scan.h"
#include "site/config.h"
#include "util/pieced_file.h"

namespace ustel {

std::string generate_search_json(const std::vector<const ContentRecord*>& records,
                                 bool categories_use,
                                 const std::optional<std::string>& default_code);

// The same text, handed to `sink` in pieces of about a megabyte.
void write_search_json(const std::vector<const ContentRecord*>& records, bool categories_use,
                       const std::optional<std::string>& default_code,
                       const std::function<void(std::string_view)>& sink);

// A record's entry without what depends on config.yml (its category member)
// and without the closing brace, for a caller that keeps entries between
// builds instead of the records' bodies.
std::string search_entry_head(const ContentRecord& record);

// What completes a kept head: the category member (when categories are in
// use; null when there is no category), the closing brace, then `after`.
std::string search_entry_tail(const std::optional<std::string>& category, bool categories_use,
                              std::string_view after);

// The codes (as value_key gives them) of the sections marked draft, whose
// pages stay out of the index; posts are never filtered.
std::unordered_set<std::string> draft_section_codes(const std::vector<Value>& sections);

// A page is live unless its own section-id names a draft section.
bool is_live_page(const ContentRecord& r, const std::unordered_set<std::string>& draft_codes);

// Renders the scanned file's entry head into `scanned.rendered` and drops
// what only the search index reads (the body, author, dates, language,
// keywords and description) from its record, which is kept.
void keep_search_entry(ScannedFile& scanned);

// search.json made during the scan: each record's entry is rendered on the
// thread that read its file, the live entries are written in scan order to
// the replacement file, and no page body stays in memory. The search stage
// then puts the file in place. Which pages are live is known from the
// previous nav.yml alone, because only sections already in it can be drafts.
struct StreamedSearch;

// The previous nav.yml, which may still be being read when the scan starts:
// `ready` tells without waiting whether `get` would wait.
struct PreviousNav {
  std::function<const ExistingNavRead&()> get;
  std::function<bool()> ready;
};

// Opens the replacement search.json in `site_path`. Page entries need the
// draft sections of `previous_nav`: while it is still being read, they are
// held back (up to some tens of megabytes, then the scan waits for it).
// nullptr when the file cannot be opened now: the search stage then writes
// it from the records and reports any problem where it always has.
std::shared_ptr<StreamedSearch> begin_streamed_search(const std::filesystem::path& site_path,
                                                      const CategoryInfo& cat,
                                                      PreviousNav previous_nav);

// The scan's hooks that feed `search`; `pages` says whether draft sections
// filter the records (pages) or not (posts).
ScanHooks streamed_search_hooks(StreamedSearch& search, bool pages);

// Writes out the page entries still held back, which waits for the previous
// nav.yml. For the thread that took the entries, after the scan.
void release_held_entries(StreamedSearch& search);

// Closes the streamed array, waits for the file to reach the disk and puts
// it in place of search.json. None of that needs the navigation stage, so it
// can run beside it: replacing a large search.json is slow mostly because
// the file system frees the old one's blocks. A failure is kept for the
// search stage to report.
void finish_streamed_search(StreamedSearch& search);

// What the search stage reads: the records, and the merged sections, whose
// draft ones keep their pages out.
struct SearchInputs {
  const std::filesystem::path& site_path;
  const CategoryInfo& cat;
  const std::vector<Value>& sections;
  const std::vector<ContentRecord>& pages;
  const std::vector<ContentRecord>& posts;
};

// Writes search.json (or puts `streamed`, when given, in place) and prints
// "  Wrote search.json ({n} entries)".
void run_search_stage(const SearchInputs& in, StreamedSearch* streamed);

// "  Wrote search.json ({n} entries)".
std::string search_written_line(size_t entries);

struct MadeSearch {
  std::shared_ptr<const PiecedFile> file;
  size_t entries = 0;
};

// The same file made of each record's kept entry head (search_entry_head),
// `page_heads` and `post_heads` standing beside the records; held in
// memory, not written, so nothing is printed: whoever puts it in place says so.
MadeSearch make_search_from_heads(const SearchInputs& in, const std::vector<Piece>& page_heads,
                                  const std::vector<Piece>& post_heads);

}  // namespace ustel
