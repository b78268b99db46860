// The scan of pages/ and posts/ kept between builds, so that a rebuild
// rereads only the files that changed, appeared or went away and still hands
// the later stages exactly what a full scan would.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build/pipeline.h"
#include "content/scan.h"

namespace ustel {

// Orders site-relative paths as the scan walks them: the files of a folder
// first, then each subfolder in turn, names by code point.
struct WalkOrderLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

using KeptFiles = std::map<std::string, ScannedFile, WalkOrderLess>;

struct KeptScan {
  std::set<std::string> known_codes;
  KeptFiles pages;  // by site-relative path, in walk order
  KeptFiles posts;
};

// A full scan of pages/ and posts/, kept.
KeptScan keep_scan(const std::filesystem::path& site_path,
                   const std::set<std::string>& known_codes);

// Brings the kept scan up to date after the site-relative paths in `changed`
// (files or folders, under pages/ or posts/, or those folders themselves)
// were created, modified, removed or renamed. Paths elsewhere are ignored.
void update_kept_scan(KeptScan& kept, const std::filesystem::path& site_path,
                      const std::vector<std::string>& changed);

// Brings the kept scan up to date for the build in `state`, whose
// configuration stage has run: the paths in `changed` are taken in, unless
// `rescan_all` (changes were lost) or the category codes changed (every
// record may differ), which make a full scan.
void refresh_kept_scan(KeptScan& kept, const BuildState& state,
                       const std::vector<std::string>& changed, bool rescan_all);

// The rest of a build over the kept scan: the scan's two count lines and
// every stage after it. The records are lent to `state` for the stages and
// returned to `kept` afterwards, also when a stage throws.
void finish_build_from_kept(BuildState& state, KeptScan& kept);

}  // namespace ustel
