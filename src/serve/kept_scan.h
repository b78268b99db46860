// The scan of pages/ and posts/ kept between builds, so that a rebuild
// rereads only the files that changed, appeared or went away and still hands
// the later stages exactly what a full scan would.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "build/pipeline.h"
#include "build/pwa.h"
#include "content/scan.h"
#include "util/pieced_file.h"

namespace ustel {

// Orders site-relative paths as the scan walks them: the files of a folder
// first, then each subfolder in turn, names by code point.
struct WalkOrderLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Orders site-relative paths component by component, as the asset check
// reports files: pages/a/x.md before pages/a-b.md.
struct PathOrderLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// A file's asset references as kept: each once, in text order, one after
// the other with a line break after each (a reference holds none). A large
// site has hundreds of thousands of them: one text per file, not a string
// per reference, and the file's name is the name it is kept under.
struct KeptRefs {
  std::string lines;
};

// What the scan found in a file, as kept: the record on its own, so that
// while the kept records hold it (most of the time) the file keeps only a
// null pointer, not a record's room.
struct KeptScanned {
  // Keeps no field that only search.json reads; null while the kept records
  // are valid and the record lives there (`has_record` still says it has one).
  std::unique_ptr<ContentRecord> record;
  bool has_record = false;
  std::optional<KeptRefs> refs;
  // Behind a pointer too: few files have one, and its room (two texts and a
  // line) would be in every file's node.
  std::unique_ptr<FrontMatterProblem> frontmatter_problem;
  std::optional<NamedDigest> digest;
};

struct KeptFile {
  KeptScanned scanned;
  Piece head;       // of a record: its search.json entry up to the category member
  size_t slot = 0;  // of a record: its place among the kept records, while they are valid
};

using KeptFiles = std::map<std::string, KeptFile, WalkOrderLess>;

KeptRefs keep_refs(const std::vector<std::string>& refs);

// Calls `visit` with each reference of `refs`, in their order.
template <typename Visit>
void for_each_kept_ref(const KeptRefs& refs, Visit&& visit) {
  for (std::string_view rest = refs.lines; !rest.empty();) {
    size_t end = std::min(rest.find('\n'), rest.size());
    visit(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// The records as the stages take them, in walk order, with their heads and
// the page groups, kept between builds while no file comes or goes: a
// rebuild lends them whole, and an edit that keeps a file's base and
// category code puts the new record in the old one's place, where the
// groups still find it.
struct KeptRecords {
  bool valid = false;
  ScanResult pages;
  ScanResult posts;
  std::vector<Piece> page_heads;
  std::vector<Piece> post_heads;
  std::vector<VariantGroup> page_groups;  // over pages.records
  std::vector<size_t> group_of_page;      // each page record's group (SIZE_MAX: none)
  KnownGroupChanges changes;              // names page_groups; groups changed since the last build
};

// The asset check between builds. Whether an asset exists changes only with
// a change under assets/, and a Markdown file's references only with the
// file, so a rebuild looks again only at the files that changed.
struct KeptAssetCheck {
  bool valid = false;  // false: every file is looked at again, existence included
  // Whether each asset path named so far exists; only paths that cannot
  // leave assets/ (no ".." component) are kept.
  std::unordered_map<std::string, bool> exists;
  // The Markdown files with references to missing assets, in the order the
  // warnings are printed, with those references (each once, in text order,
  // kept as a file's references are).
  std::map<std::string, KeptRefs, PathOrderLess> missing;
};

// Every file below pages/, posts/ and assets/, as the web app's walk lists
// them, kept once a build with the web app files has needed them.
struct KeptFolderFiles {
  bool valid = false;  // false: walked again when next needed
  std::set<std::string, PathOrderLess> files;
  uint64_t version = 0;  // changes whenever `files` does
};

struct KeptScan {
  std::set<std::string> known_codes;
  // Where the records' heads are kept (nullptr: in memory): a private file
  // in the site's folder, which goes away when the last piece does.
  std::shared_ptr<PieceStore> store;
  KeptFiles pages;  // by site-relative path, in walk order
  KeptFiles posts;
  std::vector<std::string> touched;  // files added, changed or gone since the last asset check
  KeptAssetCheck assets;
  PwaKept pwa;  // the service worker's list and the parts of its cache name
  KeptFolderFiles folder_files;
  KeptRecords records;
  // nav.yml's page entries, made again only for pages whose inputs changed.
  std::shared_ptr<PageNavMemo> nav_memo = std::make_shared<PageNavMemo>();
};

// A full scan of pages/ and posts/, kept.
KeptScan keep_scan(const std::filesystem::path& site_path,
                   const std::set<std::string>& known_codes);

// Brings the kept scan up to date after the site-relative paths in `changed`
// (files or folders, under pages/, posts/ or assets/, or those folders
// themselves) were created, modified, removed or renamed. Paths elsewhere
// are ignored.
void update_kept_scan(KeptScan& kept, const std::filesystem::path& site_path,
                      const std::vector<std::string>& changed);

// Brings the kept scan up to date for the build in `state`, whose
// configuration stage has run: the paths in `changed` are taken in, unless
// `rescan_all` (changes were lost) or the category codes changed (every
// record may differ), which make a full scan.
void refresh_kept_scan(KeptScan& kept, const BuildState& state,
                       const std::vector<std::string>& changed, bool rescan_all);

// Something under assets/ changed: the next asset check looks up every
// asset again.
void note_asset_change(KeptScan& kept);

// Called once every output of a build is made and every file but
// search.json written, before the asset warnings and the notice are printed.
using OutputsReady = std::function<void(const std::shared_ptr<const PiecedFile>& search)>;

// Called with search.json and its entry count as soon as it is made, in the
// search stage's turn, to put it in place and say so (or to have it put
// there later); when not given, the stage says it was written.
using PlaceSearch =
    std::function<void(const std::shared_ptr<const PiecedFile>& search, size_t entries)>;

// The rest of a build over the kept scan: the stages after the scan, as a
// build runs them (finish_build), given the kept records, entries and
// references. Every file is written as a build writes it except
// search.json, which is returned, made of the kept entries; the caller
// writes it. The records are lent to `state` for the stages and returned to
// `kept` afterwards, also when a stage throws; the front matter problems
// stay with `state` for --strict. `ready`, when given, is told of
// search.json as soon as it is made: a server can serve the new version
// while the warnings, which can be many thousands of lines, are printed.
std::shared_ptr<const PiecedFile> finish_build_from_kept(
    BuildState& state, KeptScan& kept, std::optional<ExistingNavRead> previous_nav = std::nullopt,
    const OutputsReady& ready = {}, const PlaceSearch& place_search = {});

}  // namespace ustel
