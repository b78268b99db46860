// The kept scan against a full scan: after random sequences of changes, told
// as the watcher tells them, the kept records and references are those of a
// fresh scan, in the same order.
#include "serve/kept_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "build/search_index.h"
#include "site/values.h"
#include "support/test_support.h"
#include "util/pieced_file.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The kept files against a full scan: the same records, references and
// order; a kept record's body lives only in its rendered search.json entry.
void expect_same(const KeptFiles& files, const ScanResult& full) {
  std::vector<std::pair<const ContentRecord*, const StoredPiece*>> kept;
  std::vector<FileAssetRefs> refs;
  for (const auto& [rel, file] : files) {
    const KeptScanned& scanned = file.scanned;
    if (scanned.refs) {
      refs.push_back({rel, {}});
      for_each_kept_ref(*scanned.refs,
                        [&](std::string_view ref) { refs.back().refs.emplace_back(ref); });
    }
    if (scanned.record) {
      ASSERT_TRUE(file.head);
      kept.emplace_back(&*scanned.record, file.head.get());
    }
  }
  ASSERT_EQ(kept.size(), full.records.size());
  for (size_t i = 0; i < full.records.size(); ++i) {
    const ContentRecord &a = *kept[i].first, &b = full.records[i];
    SCOPED_TRACE(b.file);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.code, b.code);
    EXPECT_TRUE(same_value(a.title, b.title));
    EXPECT_TRUE(same_value(a.sort, b.sort));
    EXPECT_TRUE(same_value(a.section_id, b.section_id));
    EXPECT_EQ(a.body, "");
    std::string scratch;
    EXPECT_EQ(piece_bytes(*kept[i].second, scratch), search_entry_head(b));
  }
  // The digests of the files' bytes, under their names on disk, are those a
  // full scan takes; a file kept for its record has one whenever it was read.
  std::map<std::string, const FileDigest*> fresh;
  for (const NamedDigest& d : full.digests) fresh.emplace(d.file, &d.digest);
  size_t with_record = 0;
  for (const auto& [rel, file] : files) {
    const std::optional<NamedDigest>& d = file.scanned.digest;
    if (!d) continue;
    with_record += file.scanned.has_record;
    auto it = fresh.find(d->file);
    ASSERT_NE(it, fresh.end()) << d->file;
    EXPECT_EQ(d->digest.digest, it->second->digest) << d->file;
    EXPECT_EQ(d->digest.length, it->second->length) << d->file;
  }
  size_t readable_records = 0;
  for (const ContentRecord& r : full.records) readable_records += fresh.count(r.file);
  EXPECT_EQ(with_record, readable_records);
  ASSERT_EQ(refs.size(), full.asset_refs.size());
  for (size_t i = 0; i < full.asset_refs.size(); ++i) {
    EXPECT_EQ(refs[i].file, full.asset_refs[i].file);
    EXPECT_EQ(refs[i].refs, full.asset_refs[i].refs);
  }
}

// A full scan of `dir`, digests included.
ScanResult full_scan(const fs::path& dir, const fs::path& site,
                     const std::set<std::string>& codes) {
  ScanHooks hooks;
  hooks.digests = true;
  return scan_and_categorize(dir, site, codes, 0, hooks);
}

TEST(WalkOrder, FilesOfAFolderBeforeItsSubfolders) {
  // The scan order of a pages/ folder with these files.
  std::vector<std::string> walk = {"pages/a-b.md",    "pages/a.md",           "pages/b.md",
                                   "pages/Sub2/x.md", "pages/a/x.md",         "pages/sub/a.md",
                                   "pages/sub/z.md",  "pages/sub/deeper/q.md"};
  for (size_t i = 0; i < walk.size(); ++i)
    for (size_t j = 0; j < walk.size(); ++j)
      EXPECT_EQ(WalkOrderLess{}(walk[i], walk[j]), i < j) << walk[i] << " " << walk[j];
}

TEST(KeptRefs, GivesBackWhatWasKept) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"assets/a.png"},
      {"assets/images/x-1.png", "assets/a", "assets/docs/b.pdf"},
      {"assets/\u00e9t\u00e9/caf\u00e9.png", "assets/z"},
  };
  for (const std::vector<std::string>& refs : cases) {
    std::vector<std::string> back;
    for_each_kept_ref(keep_refs(refs), [&](std::string_view ref) { back.emplace_back(ref); });
    EXPECT_EQ(back, refs);
  }
  // Text without the last line break ends its last reference all the same.
  std::vector<std::string> back;
  for_each_kept_ref(KeptRefs{"assets/a\nassets/b"},
                    [&](std::string_view ref) { back.emplace_back(ref); });
  EXPECT_EQ(back, (std::vector<std::string>{"assets/a", "assets/b"}));
}

struct RandomSite {
  fs::path site;
  std::mt19937 rng;
  std::vector<std::string> changed;

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  std::string random_folder() {
    static const char* const FOLDERS[] = {"pages/",   "pages/a/", "pages/a/b/", "pages/a-b/",
                                          "pages/C/", "posts/",   "posts/x/"};
    return FOLDERS[pick(std::size(FOLDERS))];
  }

  std::string random_text() {
    static const char* const TEXTS[] = {
        "---\ntitle: T\nsection-id: s\nsort: 3\n---\nBody ![i](assets/i.png)\n",
        "---\ndraft: yes\n---\nDraft ![d](assets/d.png)\n",
        "Plain text\n",
        "---\ntitle: [broken\n---\n",
        "---\nsort: 1\n---\n![a](assets/a.png) ![a](assets/a.png)\n",
        "---\nsection-id: t\ntitle: \"\u00dcber \\\"q\\\"\"\n---\n\u00e9t\u00e9 \"quoted\"\n",
        "Up and out: assets/../config.yml assets/../gone.yml, in a folder: assets/sub/s.png\n",
    };
    return TEXTS[pick(std::size(TEXTS))];
  }

  std::string random_name() {
    static const char* const NAMES[] = {"x.md",  "y.fr.md", "z.en.md", "w.txt",
                                        ".h.md", "X.MD",    "q.md"};
    return NAMES[pick(std::size(NAMES))];
  }

  // Existing entries below pages/ and posts/, as site-relative paths.
  std::vector<std::string> existing(bool folders) {
    std::vector<std::string> out;
    for (const char* top : {"pages", "posts"}) {
      if (!fs::exists(site / top)) continue;
      for (const auto& e : fs::recursive_directory_iterator(site / top)) {
        if (e.is_symlink() || e.is_directory() != folders) continue;
        out.push_back(e.path().lexically_relative(site).generic_string());
      }
    }
    return out;
  }

  // Creates the missing folders of `rel_dir` and tells the topmost new one.
  void make_folders(const std::string& rel_dir) {
    fs::path at = site;
    bool told = false;
    for (const auto& part : fs::path(rel_dir)) {
      at /= part;
      if (!fs::exists(at)) {
        fs::create_directory(at);
        if (!told) changed.push_back(at.lexically_relative(site).generic_string());
        told = true;
      }
    }
  }

  void step() {
    switch (pick(9)) {
      case 0:
      case 1: {  // write a file, perhaps in a new folder
        std::string dir = random_folder();
        make_folders(dir);
        std::string rel = dir + random_name();
        write_file(site, rel, random_text());
        changed.push_back(rel);
        break;
      }
      case 2: {  // remove a file
        auto files = existing(false);
        if (files.empty()) return;
        std::string rel = files[pick(files.size())];
        fs::remove(site / rel);
        changed.push_back(rel);
        break;
      }
      case 3: {  // rename a file
        auto files = existing(false);
        if (files.empty()) return;
        std::string from = files[pick(files.size())];
        std::string dir = random_folder();
        make_folders(dir);
        std::string to = dir + random_name();
        fs::rename(site / from, site / to);
        changed.push_back(from);
        changed.push_back(to);
        break;
      }
      case 4: {  // rename or remove a folder
        auto dirs = existing(true);
        if (dirs.empty()) return;
        std::string from = dirs[pick(dirs.size())];
        if (pick(2)) {
          fs::remove_all(site / from);
        } else {
          std::string to = from + "-moved";
          if (fs::exists(site / to)) return;
          fs::rename(site / from, site / to);
          changed.push_back(to);
        }
        changed.push_back(from);
        break;
      }
      case 5: {  // a link to a folder, which the walk does not follow
        std::string dir = random_folder();
        make_folders(dir);
        std::string rel = dir + "link" + std::to_string(pick(3));
        if (fs::exists(fs::symlink_status(site / rel))) return;
        fs::create_directory_symlink(site / "pages", site / rel);
        changed.push_back(rel);
        break;
      }
      case 6: {  // a link to a Markdown file outside the content folders, or a broken one
        std::string dir = random_folder();
        make_folders(dir);
        std::string rel = dir + "l" + std::to_string(pick(3)) + ".md";
        if (fs::exists(fs::symlink_status(site / rel))) return;
        fs::create_symlink(site / (pick(2) ? "shared.md" : "missing.md"), site / rel);
        changed.push_back(rel);
        break;
      }
      case 7:
      case 8: {  // an existing Markdown file saved again, often with a new title or section
        std::vector<std::string> files;
        for (const std::string& rel : existing(false))
          if (rel.ends_with(".md") && !fs::is_symlink(site / rel)) files.push_back(rel);
        if (files.empty()) return;
        std::string rel = files[pick(files.size())];
        write_file(site, rel,
                   pick(3) ? "---\ntitle: E" + std::to_string(pick(4)) + "\nsection-id: s" +
                                 std::to_string(pick(3)) + "\nsort: " + std::to_string(pick(3)) +
                                 "\n---\nEdited ![i](assets/i.png)\n"
                           : random_text());
        changed.push_back(rel);
        break;
      }
    }
  }
};

TEST(IncrementalScan, RandomChangesKeepTheFullScan) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    std::set<std::string> codes =
        seed % 2 ? std::set<std::string>{"en", "fr"} : std::set<std::string>{};
    RandomSite random{tmp / "site", std::mt19937(seed), {}};
    write_file(random.site, "pages/start.md", "Start\n");
    write_file(random.site, "shared.md", "---\ntitle: Shared\n---\n");
    KeptScan kept = keep_scan(random.site, codes);
    for (int i = 0; i < 60; ++i) {
      random.changed.clear();
      random.step();
      update_kept_scan(kept, random.site, random.changed);
      SCOPED_TRACE("step " + std::to_string(i));
      expect_same(kept.pages, full_scan(random.site / "pages", random.site, codes));
      expect_same(kept.posts, full_scan(random.site / "posts", random.site, codes));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A whole content folder that goes and comes back is walked again.
TEST(IncrementalScan, ContentFolderReplaced) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_file(site, "posts/a.md", "A\n");
  KeptScan kept = keep_scan(site, {});
  fs::remove_all(site / "posts");
  update_kept_scan(kept, site, {"posts"});
  EXPECT_TRUE(kept.posts.empty());
  write_file(site, "posts/b/c.md", "C\n");
  update_kept_scan(kept, site, {"posts"});
  expect_same(kept.posts, full_scan(site / "posts", site, {}));
  EXPECT_EQ(kept.posts.size(), 1u);
}

// Rebuilds over the kept scan against full builds of the same site: after
// random changes to the content, to the assets, to the draft sections in
// nav.yml and to config.yml (categories, the theme, the web app files), a
// rebuild prints what a full build prints and writes the same files, byte
// for byte.
TEST(IncrementalBuild, RebuildsWriteWhatFullBuildsWrite) {
  static const char* const CONFIGS[] = {
      "# ustel v0.4\n",
      "# ustel v0.4\npwa: yes\ncategories-use: yes\ndefault-category:\n  code: en\ncategories:\n"
      "  - code: en\n  - code: fr\n",
      "# ustel v0.4\ncategories-use: yes\ndefault-category:\n  code: fr\ncategories:\n"
      "  - code: en\n  - code: fr\n",
      "# ustel v0.4\ncategories:\n  - code: en\n  - code: fr\n",
      "# ustel v0.4\ntheme: pages/theme.md\nlogo: assets/a.png\npwa: yes\n",
      "# ustel v0.4\ntheme: theme.yml\nicons: [assets/i.png, assets/i.png, assets/t.png]\npwa: "
      "yes\n",
  };
  // Files under assets/ that the texts refer to; each step may add or
  // remove one, or the folder holding one.
  static const char* const ASSETS[] = {"assets/i.png", "assets/a.png",     "assets/d.png",
                                       "assets/t.png", "assets/sub/s.png", "gone.yml"};
  const char* const WRITTEN[] = {"nav.yml", "search.json", "manifest.json", "service-worker.js"};
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    RandomSite random{tmp / "site", std::mt19937(seed), {}};
    const fs::path& site = random.site;
    write_file(site, "config.yml", CONFIGS[0]);
    write_file(site, "pages/start.md", "---\nsection-id: s\n---\nStart\n");
    write_file(site, "shared.md", "---\ntitle: Shared\n---\n");
    write_file(site, "theme.yml", "logo: assets/t.png\nback: assets/a.png\n");
    // A theme file that is also a page: its references and the page's are
    // the same pairs, reported once.
    write_file(site, "pages/theme.md",
               "---\ntitle: Theme\nicon: assets/t.png\n---\nassets/t.png\n");
    testing::internal::CaptureStdout();
    BuildState first = start_build(site);
    KeptScan kept = keep_scan(site, first.known_codes);
    std::shared_ptr<const PiecedFile> search = finish_build_from_kept(first, kept);
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 30; ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      random.changed.clear();
      bool assets_changed = false;
      switch (random.pick(5)) {
        case 0:
          write_file(site, "config.yml", CONFIGS[random.pick(std::size(CONFIGS))]);
          break;
        case 1: {  // a section turns draft, or visible again
          std::string nav = test::read_file(site / "nav.yml");
          bool to_draft = random.pick(2);
          std::string from = to_draft ? "pagesvisibility: visible" : "pagesvisibility: draft";
          size_t at = nav.find(from);
          if (at == std::string::npos) break;
          nav.replace(at, from.size(),
                      to_draft ? "pagesvisibility: draft" : "pagesvisibility: visible");
          write_file(site, "nav.yml", nav);
          break;
        }
        case 2: {  // an asset appears or goes, or the folder holding one
          std::string rel = ASSETS[random.pick(std::size(ASSETS))];
          assets_changed = rel.starts_with("assets/");
          if (!fs::exists(site / rel)) {
            // The watcher tells the topmost folder that appeared, or the file.
            std::string told = rel;
            for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path())
              if (!fs::exists(site / up)) told = up.generic_string();
            write_file(site, rel, "x");
            random.changed.push_back(told);
          } else {
            std::string gone = random.pick(2) && assets_changed
                                   ? fs::path(rel).parent_path().generic_string()
                                   : rel;
            fs::remove_all(site / gone);
            random.changed.push_back(gone);
          }
          break;
        }
        default:
          random.step();
      }
      std::string nav_before = test::read_file(site / "nav.yml");
      testing::internal::CaptureStdout();
      BuildState state = start_build(site);
      refresh_kept_scan(kept, state, random.changed, false);
      if (assets_changed) note_asset_change(kept);
      search = finish_build_from_kept(state, kept);
      std::string printed = testing::internal::GetCapturedStdout();
      write_pieced_file_atomic(site / "search.json", *search);
      std::vector<std::string> written;
      for (const char* name : WRITTEN)
        written.push_back(fs::exists(site / name) ? test::read_file(site / name) : "(none)");

      write_file(site, "nav.yml", nav_before);
      testing::internal::CaptureStdout();
      run_build(site);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
      for (size_t k = 0; k < std::size(WRITTEN); ++k)
        EXPECT_EQ(fs::exists(site / WRITTEN[k]) ? test::read_file(site / WRITTEN[k]) : "(none)",
                  written[k])
            << WRITTEN[k];
      if (testing::Test::HasFailure()) break;
    }
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ustel
