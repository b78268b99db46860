#include "build/pipeline.h"

#include <chrono>
#include <future>
#include <system_error>

#include "build/assets.h"
#include "build/link_check.h"
#include "build/nav_yml.h"
#include "build/navigation.h"
#include "build/pwa.h"
#include "build/search_index.h"
#include "build/site_warnings.h"
#include "build/strict.h"
#include "site/display.h"
#include "site/version.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/parallel.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// A second binary of the bench build leaves the link check out, finding and
// all, so that what the check costs is timed against the same commit without
// it (bench/README.md). The tool itself always checks.
#ifdef USTEL_WITHOUT_LINK_CHECK
constexpr bool CHECK_LINKS = false;
#else
constexpr bool CHECK_LINKS = true;
#endif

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
  check_version_status(version_status(*version));

  if (!fs::is_directory(state.site_path / "pages", ec))
    throw CommandError{"pages/ directory not found in site."};

  if (std::optional<std::string> warning = missing_index_warning(state.site_path))
    print_line(*warning, Colour::yellow);
}

void run_scan_stage(BuildState& state, StreamedSearch* search) {
  ScanHooks page_hooks, post_hooks;
  if (search) {
    page_hooks = streamed_search_hooks(*search, true);
    post_hooks = streamed_search_hooks(*search, false);
  }
  // The web app's cache name digests every Markdown file: the scan, which
  // reads each once, digests it as it reads it.
  page_hooks.digests = post_hooks.digests = yes_flag(find_member(state.cfg, "pwa"));
  state.pages = scan_and_categorize(state.site_path / "pages", state.site_path, state.known_codes,
                                    0, page_hooks);
  state.posts = scan_and_categorize(state.site_path / "posts", state.site_path, state.known_codes,
                                    0, post_hooks);
}

void run_notice_stage(const std::vector<std::string>& auto_created) {
  std::string notice = auto_creation_notice(auto_created);
  if (!notice.empty()) print_line(notice, Colour::cyan);
}

// The asset check, and for a streamed search.json putting it in place (its
// sync, and the freeing of the old file's blocks): neither needs anything
// from the navigation stage, so they run beside it. The references are done
// with once checked, and go before the navigation stage needs its most
// memory.
AssetWarnings _beside_navigation(BuildState& state, const ScanOutput& scanned) {
  if (const auto* kept = std::get_if<KeptOutput>(&scanned)) return kept->asset_warnings();
  if (StreamedSearch* search = std::get<StreamedOutput>(scanned).search.get())
    finish_streamed_search(*search);
  AssetWarnings warnings = find_missing_assets(state.site_path, state.cfg, state.pages.asset_refs,
                                               state.posts.asset_refs);
  std::vector<FileAssetRefs>().swap(state.pages.asset_refs);
  std::vector<FileAssetRefs>().swap(state.posts.asset_refs);
  release_free_memory();
  return warnings;
}

// The digests the scan took of the Markdown files it read.
KnownDigests _scanned_digests(const BuildState& state) {
  KnownDigests known;
  known.reserve(state.pages.digests.size() + state.posts.digests.size() + 2);
  for (const ScanResult* scan : {&state.pages, &state.posts})
    for (const NamedDigest& d : scan->digests) known.emplace(d.file, d.digest);
  return known;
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

std::shared_ptr<const PiecedFile> finish_build(BuildState& state, const ScanOutput& scanned,
                                               std::optional<ExistingNavRead> previous_nav) {
  const KeptOutput* kept = std::get_if<KeptOutput>(&scanned);
  print_line("  pages/  " + std::to_string(state.pages.records.size()) + " file(s)");
  print_line("  posts/  " + std::to_string(state.posts.records.size()) + " file(s)");
  state.stray_codes = stray_code_warnings(state.pages, state.posts, state.cat, state.known_codes);

  // What the scan's threads held for a while (file texts, entries waiting
  // to be written) is free now but kept by their allocators: back with it
  // before the navigation stage and the stages beside it allocate. Done
  // beside them, it raced their allocations, which then took new memory.
  if (!kept) release_free_memory();

  // Navigation, with the asset check beside it; what the check finds is
  // reported in its turn. Neither touches what the other reads.
  if (!kept) state.page_groups = group_by_base(state.pages.records);
  NavigationInputs nav_inputs{state.site_path, state.cat, state.page_groups,
                              std::move(previous_nav)};
  if (kept) {
    nav_inputs.memo = &kept->nav_memo;
    nav_inputs.group_changes = &kept->group_changes;
  }
  AssetWarnings asset_warnings;
  NavigationResult nav;
  // Where the links lead needs only the records, which nothing changes
  // until the build ends. A build finds it on a thread of its own, taken
  // only for the link warnings; a rebuild finds it after its outputs are
  // served, so that it takes no processor time from them. Whether the linked
  // pages are published is told then, with the merged sections.
  LinkSources link_sources{state.site_path, state.pages.records, state.posts.records};
  std::future<FoundLinks> found;
  if (worker_count() > 1) {
    std::future<AssetWarnings> side = std::async(
        std::launch::async, [&state, &scanned] { return _beside_navigation(state, scanned); });
    if (!kept && CHECK_LINKS)
      found =
          std::async(std::launch::async, [&link_sources] { return find_site_links(link_sources); });
    try {
      nav = run_navigation_stage(std::move(nav_inputs));
    } catch (...) {
      side.wait();
      throw;
    }
    asset_warnings = side.get();
  } else {
    nav = run_navigation_stage(std::move(nav_inputs));
    asset_warnings = _beside_navigation(state, scanned);
  }
  state.sections = std::move(nav.sections);
  state.auto_created = std::move(nav.auto_created);
  state.nav_yml = std::move(nav.nav_yml);
  // The page entries are done with once nav.yml is written, and so are the
  // groups of a build that keeps nothing for the next. Only the web-app
  // stage still makes much after this: without it, what they held is not
  // handed back, which would only cost the end of the build its time.
  const bool pwa = yes_flag(find_member(state.cfg, "pwa"));
  std::future<void> dropped = free_beside(std::move(nav.page_nav), pwa);
  std::future<void> groups_dropped;
  if (!kept) groups_dropped = free_beside(std::move(state.page_groups), pwa);

  SearchInputs search_inputs{state.site_path, state.cat, state.sections, state.pages.records,
                             state.posts.records};
  std::shared_ptr<const PiecedFile> search;
  if (kept) {
    MadeSearch made = make_search_from_heads(search_inputs, kept->page_heads, kept->post_heads);
    search = std::move(made.file);
    if (kept->place_search)
      kept->place_search(search, made.entries);
    else
      print_line(search_written_line(made.entries));
  } else {
    run_search_stage(search_inputs, std::get<StreamedOutput>(scanned).search.get());
  }

  if (pwa) {
    // What this build read or wrote already is not read again for the
    // cache name: the Markdown files and nav.yml.
    const FileDigest nav_digest = digest_bytes(state.nav_yml);
    if (kept) {
      generate_pwa_kept(state.site_path, state.cfg, kept->pwa, kept->pwa_sources, nav_digest);
    } else {
      KnownDigests known = _scanned_digests(state);
      known.insert_or_assign("nav.yml", nav_digest);
      generate_pwa(state.site_path, state.cfg, &known);
    }
  } else if (kept) {
    // Nothing is kept up while the web app files are off: their list is
    // made afresh when they are turned on again.
    kept->pwa = PwaKept{};
  }
  if (kept && kept->ready) kept->ready(search);
  print_frontmatter_warnings(state.pages, state.posts);
  print_asset_warnings(asset_warnings);
  if (CHECK_LINKS)
    run_link_stage(found.valid() ? found.get() : find_site_links(link_sources), state.sections);
  run_notice_stage(state.auto_created);
  return search;
}

BuildState run_build(const fs::path& site_path) {
  BuildState state = start_build(site_path);
  // The previous nav.yml is read while the scan walks the folders. Its draft
  // sections decide which page entries go into search.json; entries taken
  // before it is read are held until then, so that no page body is kept and
  // the scan seldom waits.
  const bool beside = worker_count() > 1;
  std::future<void> handed_back;
  std::future<ExistingNavRead> previous =
      std::async(beside ? std::launch::async : std::launch::deferred,
                 [&site_path = state.site_path, &handed_back, beside] {
                   ExistingNavRead read = read_existing_nav(site_path);
                   // The parsed document is gone (on a large site it took
                   // several times the file's size): its memory goes back
                   // now, not after the scan, which would not reuse it; the
                   // scan takes what was read meanwhile.
                   if (beside)
                     handed_back = std::async(std::launch::async, release_free_memory);
                   else
                     release_free_memory();
                   return read;
                 });
  std::optional<ExistingNavRead> previous_nav;
  auto get_previous = [&previous_nav, &previous]() -> const ExistingNavRead& {
    if (!previous_nav) previous_nav = previous.get();
    return *previous_nav;
  };
  auto ready = [&previous_nav, &previous] {
    return previous_nav ||
           previous.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
  };
  StreamedOutput streamed{begin_streamed_search(state.site_path, state.cat, {get_previous, ready})};
  run_scan_stage(state, streamed.search.get());
  get_previous();
  if (streamed.search) release_held_entries(*streamed.search);
  finish_build(state, streamed, std::move(previous_nav));
  return state;
}

StrictInputs strict_inputs(const BuildState& state) {
  return {state.site_path, state.cfg, state.config_problem, state.stray_codes};
}

}  // namespace ustel
