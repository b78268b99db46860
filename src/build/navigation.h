// The navigation model: merging sections with the previous nav.yml and
// building the page list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel {

struct MergedSections {
  std::vector<Value> sections;            // section mappings in merged order
  std::vector<std::string> auto_created;  // codes (display text) in creation order
};

MergedSections merge_sections(const std::vector<const ContentRecord*>& primary_records,
                              const std::vector<Value>& existing_sections);

// A page entry kept between builds of one site, with a digest of everything
// it was made from: a rebuild takes it as it is while none of that changed,
// and then its nav.yml text too.
struct KeptPageEntry {
  // XXH3's 128 bits over the group's variants (code, title, section-id and
  // sort, in group order) and the previous nav.yml's sort for the file, each
  // value with its kind and exact bits. Copies of those values (a title per
  // language) took as much room as the entries themselves.
  std::array<uint64_t, 2> inputs{};
  Value entry;
  std::string block;    // the entry's nav.yml text; empty until written
  uint64_t build = 0;   // the last build that used it
  size_t group = 0;     // its group's place in that build
  size_t position = 0;  // its place in that build's order
};

struct PageNavMemo {
  bool categories_use = false;
  std::optional<std::string> default_code;
  uint64_t builds = 0;
  std::unordered_map<std::string, KeptPageEntry> by_base;
  std::vector<KeptPageEntry*> order;  // the last build's entries, in nav.yml's order
  // The groups the last build was made over, when the caller named them
  // (0: groups made afresh), and a digest of the nav.yml text written from
  // it, once written.
  uint64_t groups_id = 0;
  std::optional<uint64_t> written_nav;
  // Where the text last made from it starts its page list ("pages:"), and
  // where each piece of page blocks written on its own starts in it: that
  // text can be read back a piece at a time.
  std::vector<size_t> written_cuts;
  // The groups of the last build whose entry had no previous sort, or one
  // not identical to its own: a nav.yml written from the other entries gives
  // them back unchanged, but these must be looked at again.
  std::vector<size_t> unsettled;
};

// What a caller that keeps its page groups between builds knows about them:
// they are the groups `groups_id` names, made once and not changed since
// except for the records of the groups in `changed`, which changed since the
// memo's last build over them.
struct KnownGroupChanges {
  uint64_t groups_id = 0;
  std::vector<size_t> changed;
};

// All the page list takes from a page of the previous nav.yml: its `file`
// when that is set and is text, and its `sort` when present. Every other
// member is made afresh, so a build holds only these of the tens of
// thousands of pages a large site's nav.yml lists.
struct ExistingPage {
  std::optional<std::string> file;
  std::optional<Value> sort;
};
ExistingPage existing_page_of(const Value& page);

// With `memo`, each entry whose inputs are those of an entry the memo holds
// is that entry; the memo then holds this build's entries and nothing else.
// With `changes` as well, and `existing_pages` being the pages of the
// nav.yml the memo's last build wrote, only the changed groups are looked at
// again.
std::vector<Value> build_page_nav_from(const std::vector<VariantGroup>& page_groups,
                                       const std::vector<ExistingPage>& existing_pages,
                                       bool categories_use,
                                       const std::optional<std::string>& default_code,
                                       PageNavMemo* memo = nullptr,
                                       const KnownGroupChanges* changes = nullptr,
                                       bool existing_from_memo = false);

// The same over whole page mappings.
std::vector<Value> build_page_nav(const std::vector<VariantGroup>& page_groups,
                                  const std::vector<Value>& existing_pages, bool categories_use,
                                  const std::optional<std::string>& default_code,
                                  PageNavMemo* memo = nullptr,
                                  const KnownGroupChanges* changes = nullptr,
                                  bool existing_from_memo = false);

// "\nNotice: {n} section(s) auto-created: ...\nEdit nav.yml to set ..."; empty
// when nothing was created.
std::string auto_creation_notice(const std::vector<std::string>& auto_created);

}  // namespace ustel
