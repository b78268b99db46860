// One build of a site folder: the checks, then the stages in fixed order.
// `ustel build` and every rebuild of `ustel serve` run the same stages; they
// differ only in what the scan left for them (ScanOutput).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "build/assets.h"
#include "build/nav_yml.h"
#include "build/navigation.h"
#include "build/pwa.h"
#include "build/strict.h"
#include "content/scan.h"
#include "site/config.h"
#include "site/values.h"
#include "util/pieced_file.h"

namespace ustel {

struct StreamedSearch;

// What the stages produce and read; each stage is handed the parts it needs.
struct BuildState {
  std::filesystem::path site_path;
  std::string site_version;
  Value cfg;
  CategoryInfo cat;
  std::set<std::string> known_codes;
  std::optional<std::string> config_problem;  // why config.yml gave no settings (for --strict)
  ScanResult pages;                           // page_records and the pages' asset references
  ScanResult posts;                           // post_records and the posts' asset references
  std::vector<VariantGroup> page_groups;      // a build's go once nav.yml is written
  std::vector<Value> sections;                // merged section mappings, in order
  std::vector<std::string> auto_created;
  std::string nav_yml;  // the bytes the navigation stage wrote to nav.yml
  // For --strict: each page or post named like a variant of a code the site
  // does not have, as its warning. Taken while the records are at hand: in
  // serve they go back to the kept scan when the build is done.
  std::vector<std::string> stray_codes;
};

// The finished build's inputs to the --strict checks.
StrictInputs strict_inputs(const BuildState& state);

// What `ustel build`'s scan leaves: search.json written as the files were
// read (nullptr when it could not be opened: the search stage then writes it
// from the records), and the records with their asset references.
struct StreamedOutput {
  std::shared_ptr<StreamedSearch> search;
};

// What a scan kept between rebuilds leaves (serve): the records' search.json
// entries already rendered, the page groups kept with the changes since the
// last build, and what the earlier builds learnt. search.json is made of the
// kept entries and handed back, not written.
struct KeptOutput {
  const std::vector<Piece>& page_heads;  // one per page record
  const std::vector<Piece>& post_heads;  // one per post record
  PageNavMemo& nav_memo;
  const KnownGroupChanges& group_changes;  // names the page groups in the state
  std::function<AssetWarnings()> asset_warnings;
  PwaKept& pwa;
  PwaKeptSources pwa_sources;
  // Told of search.json once every output is made and every other file
  // written, before the warnings (which can be many thousands of lines).
  std::function<void(const std::shared_ptr<const PiecedFile>&)> ready;
  // Told of search.json and its entry count as soon as it is made, in the
  // search stage's turn: it puts the file in place (and says so) or has it
  // put there later. When empty, the stage only says it was written.
  std::function<void(const std::shared_ptr<const PiecedFile>&, size_t entries)> place_search;
};

using ScanOutput = std::variant<StreamedOutput, KeptOutput>;

// Throws CommandError when a check fails; other exceptions for write failures.
// Returns the final state, for what the caller reports about the run.
BuildState run_build(const std::filesystem::path& site_path);

// The folder, marker and version checks, then the configuration stage.
BuildState start_build(const std::filesystem::path& site_path);

// Every stage after the scan, in order: the scan's two count lines,
// navigation, search index, web app files, the front-matter warnings
// (build/site_warnings), the asset check and the auto-creation notice.
// `previous_nav` is nav.yml as read already, if it was. Returns search.json
// when it was made of kept pieces (the caller writes it), else nullptr.
std::shared_ptr<const PiecedFile> finish_build(BuildState& state, const ScanOutput& scanned,
                                               std::optional<ExistingNavRead> previous_nav);

}  // namespace ustel
