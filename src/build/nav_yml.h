// The nav.yml file: its exact text, reading it back, and the navigation stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/navigation.h"
#include "site/values.h"

namespace ustel {

struct BuildState;

struct ExistingNav {
  std::vector<Value> sections;  // mapping items of `sections`
  std::vector<Value> pages;     // mapping items of `pages`
};

// The previous nav.yml as the build reads it: the lists, or the reader's or
// parser's description of the problem (lists empty then).
struct ExistingNavRead {
  ExistingNav nav;
  std::optional<std::string> problem;
  std::optional<std::string> bytes;  // of a file with a problem, when it could be read
  std::optional<uint64_t> digest;    // of the bytes of a file taken in without a problem
};
ExistingNavRead read_existing_nav(const std::filesystem::path& site_path);

// The same reading of nav.yml's bytes, read earlier.
ExistingNavRead read_nav_bytes(std::string bytes);

// Silent: missing or bad files give empty lists (used by `view`).
ExistingNav read_nav_yml_quietly(const std::filesystem::path& site_path);

// `emit` quoting of a value for a nav.yml line.
std::string _emit_value(const Value& v);

// With `memo`, the text of a page entry the memo holds is written once and
// kept with it.
std::string generate_nav_yml(const std::vector<Value>& sections, const std::vector<Value>& pages,
                             bool categories_use, PageNavMemo* memo = nullptr);

// Reads the previous nav.yml, unless the build read it already (warning when
// it cannot be parsed), merges,
// writes nav.yml and prints "  Wrote nav.yml".
void run_navigation_stage(BuildState& state);

}  // namespace ustel
