#include "build/pipeline.h"

#include <chrono>
#include <future>
#include <system_error>

#include "build/assets.h"
#include "build/nav_yml.h"
#include "build/navigation.h"
#include "build/pwa.h"
#include "build/search_index.h"
#include "build/site_warnings.h"
#include "site/version.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/parallel.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Steps 1-4: nothing is written before these pass.
void check_site(BuildState& state) {
  std::error_code ec;
  if (!fs::is_directory(state.site_path, ec))
    throw CommandError{"Directory not found: " + state.site_path.string()};

  auto version = read_site_version(state.site_path);
  if (!version)
    throw CommandError{
        "No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel register' "
        "to initialise one."};
  state.site_version = *version;

  VersionStatus status = version_status(*version);
  if (status.code == "unsupported")
    throw CommandError{"Site version not supported: " + status.message};
  if (status.code == "outdated" || status.code == "newer")
    print_line("Warning: " + status.message, Colour::yellow);

  if (!fs::is_directory(state.site_path / "pages", ec))
    throw CommandError{"pages/ directory not found in site."};

  if (std::optional<std::string> warning = missing_index_warning(state.site_path))
    print_line(*warning, Colour::yellow);
}

void run_notice_stage(const BuildState& state) {
  std::string notice = auto_creation_notice(state.auto_created);
  if (!notice.empty()) print_line(notice, Colour::cyan);
}

}  // namespace

BuildState start_build(const fs::path& site_path) {
  BuildState state;
  state.site_path = site_path;
  check_site(state);

  ConfigStageResult config = run_config_stage(state.site_path);
  state.cfg = std::move(config.cfg);
  state.cat = std::move(config.cat);
  state.known_codes = std::move(config.known_codes);
  state.config_problem = std::move(config.problem);
  return state;
}

void run_scan_stage(BuildState& state) {
  ScanHooks page_hooks, post_hooks;
  if (state.streamed_search) {
    page_hooks = streamed_search_hooks(*state.streamed_search, true);
    post_hooks = streamed_search_hooks(*state.streamed_search, false);
  }
  state.pages = scan_and_categorize(state.site_path / "pages", state.site_path, state.known_codes,
                                    0, page_hooks);
  state.posts = scan_and_categorize(state.site_path / "posts", state.site_path, state.known_codes,
                                    0, post_hooks);
  print_scan_counts(state);
}

void print_scan_counts(const BuildState& state) {
  print_line("  pages/  " + std::to_string(state.pages.records.size()) + " file(s)");
  print_line("  posts/  " + std::to_string(state.posts.records.size()) + " file(s)");
}

void finish_build(BuildState& state) {
  // The asset check and putting search.json in place (its sync, and the
  // freeing of the old file's blocks) need nothing from the navigation
  // stage, so they run beside it; what they find is reported in the usual
  // order. Neither touches what the navigation stage changes in `state`.
  auto beside = [&state] {
    if (state.streamed_search) finish_streamed_search(*state.streamed_search);
    return validate_assets(state);
  };
  std::vector<std::string> asset_warnings;
  if (worker_count() > 1) {
    std::future<std::vector<std::string>> side = std::async(std::launch::async, beside);
    run_navigation_stage(state);
    asset_warnings = side.get();
  } else {
    run_navigation_stage(state);
    asset_warnings = beside();
  }
  run_search_stage(state);
  run_pwa_stage(state);
  print_frontmatter_warnings(state);
  print_asset_warnings(asset_warnings);
  run_notice_stage(state);
}

BuildState run_build(const fs::path& site_path) {
  BuildState state = start_build(site_path);
  // The previous nav.yml is read while the scan walks the folders. Its draft
  // sections decide which page entries go into search.json; entries taken
  // before it is read are held until then, so that no page body is kept and
  // the scan seldom waits.
  std::future<ExistingNavRead> previous =
      std::async(worker_count() > 1 ? std::launch::async : std::launch::deferred, read_existing_nav,
                 state.site_path);
  auto previous_nav = [&state, &previous]() -> const ExistingNavRead& {
    if (!state.existing_nav) state.existing_nav = previous.get();
    return *state.existing_nav;
  };
  auto ready = [&state, &previous] {
    return state.existing_nav ||
           previous.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
  };
  state.streamed_search = begin_streamed_search(state, {previous_nav, ready});
  run_scan_stage(state);
  previous_nav();
  if (state.streamed_search) release_held_entries(*state.streamed_search);
  finish_build(state);
  return state;
}

}  // namespace ustel
