// One build of a site folder: the checks, then the stages in fixed order,
// passing one build state along.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build/nav_yml.h"
#include "content/scan.h"
#include "site/config.h"
#include "site/values.h"

namespace ustel {

struct StreamedSearch;

struct BuildState {
  std::filesystem::path site_path;
  std::string site_version;
  Value cfg;
  CategoryInfo cat;
  std::set<std::string> known_codes;
  std::optional<std::string> config_problem;  // why config.yml gave no settings (for --strict)
  ScanResult pages;                           // page_records and the pages' asset references
  ScanResult posts;                           // post_records and the posts' asset references
  std::vector<VariantGroup> page_groups;
  std::vector<Value> sections;  // merged section mappings, in order
  std::vector<std::string> auto_created;
  std::vector<Value> page_nav;  // page entry mappings, in order
  // Set by run_build before the scan: the previous nav.yml (the navigation
  // stage reads it itself otherwise), and search.json written during the
  // scan (the search stage writes it from the records otherwise).
  std::optional<ExistingNavRead> existing_nav;
  std::shared_ptr<StreamedSearch> streamed_search;
  // The digest of the search.json written during the scan, taken as it was
  // written (only with the web app files on).
  std::optional<FileDigest> search_json_digest;
  // The previous nav.yml once the navigation stage is done with it: tens of
  // thousands of small values on a large site, let go with the state rather
  // than in the middle of the build.
  std::optional<ExistingNavRead> used_nav;
  // Set by a caller that builds the same folder again and again: page
  // entries and their nav.yml text made by earlier builds, taken again for
  // pages whose inputs did not change.
  std::shared_ptr<PageNavMemo> page_nav_memo;
  // Set, with page_groups, by a caller that keeps the page groups between
  // builds: the navigation stage then takes the groups as they are, and
  // with the memo looks again only at the groups named changed.
  std::optional<KnownGroupChanges> group_changes;
};

// Throws CommandError when a check fails; other exceptions for write failures.
// Returns the final state, for what the caller reports about the run.
BuildState run_build(const std::filesystem::path& site_path);

// run_build in three steps, for callers that keep the scan between builds.
// The folder, marker and version checks, then the configuration stage.
BuildState start_build(const std::filesystem::path& site_path);
// The scan of pages/ and posts/ and its two count lines.
void run_scan_stage(BuildState& state);
// The scan stage's two count lines.
void print_scan_counts(const BuildState& state);
// Every stage after the scan: navigation, search index, web app files,
// asset check and the auto-creation notice.
void finish_build(BuildState& state);

}  // namespace ustel
