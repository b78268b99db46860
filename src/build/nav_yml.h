// The nav.yml file: its exact text, reading it back, and the navigation stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/navigation.h"
#include "site/config.h"
#include "site/values.h"

namespace ustel {

struct ExistingNav {
  std::vector<Value> sections;  // mapping items of `sections`
  std::vector<Value> pages;     // mapping items of `pages`
};

// The previous nav.yml as a build merges it: its sections whole, and what
// the page list takes of each page.
struct NavToMerge {
  std::vector<Value> sections;      // mapping items of `sections`
  std::vector<ExistingPage> pages;  // of the mapping items of `pages`
};

// The previous nav.yml as the build reads it: the lists, or the reader's or
// parser's description of the problem (lists empty then).
struct ExistingNavRead {
  NavToMerge nav;
  std::optional<std::string> problem;
  std::optional<std::string> bytes;  // of a file with a problem, when it could be read
  std::optional<uint64_t> digest;    // of the bytes of a file taken in without a problem
};
ExistingNavRead read_existing_nav(const std::filesystem::path& site_path);

// The same reading of nav.yml's bytes, read earlier.
ExistingNavRead read_nav_bytes(std::string bytes);

// The same reading of `bytes`, when they are the text last made from
// `memo` (its digest and cuts say so): the sections, then the pages a piece
// at a time, as generate_nav_yml wrote them, so that the whole document is
// never held at once. Other bytes are read whole.
ExistingNavRead read_nav_written(const std::string& bytes, const PageNavMemo& memo);

// Silent: missing or bad files give empty lists (used by `view`).
ExistingNav read_nav_yml_quietly(const std::filesystem::path& site_path);

// `emit` quoting of a value for a nav.yml line.
std::string _emit_value(const Value& v);

// With `memo`, the text of a page entry the memo holds is written once and
// kept with it.
std::string generate_nav_yml(const std::vector<Value>& sections, const std::vector<Value>& pages,
                             bool categories_use, PageNavMemo* memo = nullptr);

// What the navigation stage reads.
struct NavigationInputs {
  const std::filesystem::path& site_path;
  const CategoryInfo& cat;
  const std::vector<VariantGroup>& page_groups;
  std::optional<ExistingNavRead> previous = std::nullopt;  // as read already; read here when not
  // Kept by a caller that builds the same site again and again: page
  // entries and their text made by earlier builds, and which page groups
  // changed since the memo's last build (the others are looked at again
  // only when they must be).
  PageNavMemo* memo = nullptr;
  const KnownGroupChanges* group_changes = nullptr;
};

struct NavigationResult {
  std::vector<Value> sections;  // merged, in order
  std::vector<std::string> auto_created;
  std::vector<Value> page_nav;  // page entries, in order
  std::string nav_yml;          // the bytes written to nav.yml
};

// Reads the previous nav.yml unless given (warning when it cannot be
// parsed), merges, writes nav.yml and prints "  Wrote nav.yml".
NavigationResult run_navigation_stage(NavigationInputs in);

}  // namespace ustel
