// End-to-end builds of a site with the web app files on: exact output, the
// manifest and worker written, asset warnings, and the cache name across
// rebuilds.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Home is passed in so that the build does not depend on the home folder of whoever runs the
// tests.
RunResult build(const fs::path& site, const fs::path& home) {
  RunOptions options;
  options.home = home.string();
  return run_ustel({"build", "--path", site.string()}, options);
}

// Takes the name from the build's output, since it is not known beforehand. Returns "" when there
// is no match, so callers check for that before comparing names; otherwise two failed builds would
// look equal.
std::string cache_name_in(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex(R"(\(cache: (ustel-[0-9a-f]{8})\))")) ? m[1].str()
                                                                                    : "";
}

void make_pwa_site(const fs::path& site) {
  // The logo does not exist and gives the first expected warning. The theme file does exist, so
  // its own references are followed too.
  write_file(site, "config.yml",
             "# ustel v0.4\n"
             "sitename: Handbook\n"
             "pwa: yes\n"
             "theme: assets/theme.yml\n"
             "logo: assets/images/missing-logo.png\n");
  write_file(site, "index.html", "<!doctype html>\n");
  write_file(site, "README.md", "not part of the site\n");
  // One missing reference and one that exists (the file names itself), so a single warning is
  // expected from here.
  write_file(site, "assets/theme.yml", "font: assets/fonts/gone.woff2\nlogo: assets/theme.yml\n");
  write_file(site, "assets/images/.gitkeep", "");
  // Two warnings come from this line: `assets/images/nope.png`, and `assets/images/nope.png.` with
  // the sentence's full stop, which is taken as part of the path.
  write_file(site, "pages/a-b.md",
             "See ![x](assets/images/nope.png) and assets/images/nope.png.\n");
  // Both spellings of the theme path, with and without `../`, lead to an existing file, so this
  // page adds no warning.
  write_file(site, "pages/a/x.md",
             "---\ntitle: X\n---\n[theme](../assets/theme.yml) [t](assets/theme.yml)\n");
  // This page is missing from the counts (2 pages, 3 search entries) but is still scanned for
  // assets and listed for precaching.
  write_file(site, "pages/.hidden.md", "---\ndraft: yes\n---\nassets/draft-only.png\n");
  // Names the same missing file as `a-b.md`; the warning is repeated because warnings are given
  // per referring file.
  write_file(site, "posts/p.md", "assets/images/nope.png\n");
}

TEST(PwaBuild, WritesManifestWorkerAndAssetWarnings) {
  TempDir tmp;
  fs::path site = tmp / "site";
  make_pwa_site(site);
  RunResult r = build(site, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string name = cache_name_in(r.out);
  ASSERT_FALSE(name.empty()) << r.out;
  // Missing assets are reported on standard output after the files are written, and the exit
  // status stays 0.
  EXPECT_EQ(r.out, "Building: " + site.string() +
                       "\n"
                       "  pages/  2 file(s)\n"
                       "  posts/  1 file(s)\n"
                       "  Wrote nav.yml\n"
                       "  Wrote search.json (3 entries)\n"
                       "  Wrote manifest.json\n"
                       "  Wrote service-worker.js (cache: " +
                       name +
                       ")\n"
                       "Warning: asset not found: assets/images/missing-logo.png\n"
                       "  Referenced in: config.yml\n"
                       "Warning: asset not found: assets/fonts/gone.woff2\n"
                       "  Referenced in: assets/theme.yml\n"
                       "Warning: asset not found: assets/draft-only.png\n"
                       "  Referenced in: pages/.hidden.md\n"
                       "Warning: asset not found: assets/images/nope.png\n"
                       "  Referenced in: pages/a-b.md\n"
                       "Warning: asset not found: assets/images/nope.png.\n"
                       "  Referenced in: pages/a-b.md\n"
                       "Warning: asset not found: assets/images/nope.png\n"
                       "  Referenced in: posts/p.md\n"
                       "Build complete.\n");
  // The site sets no colours, so the two shown are the tool's own. The text ends at `}` without a
  // line break.
  EXPECT_EQ(read_file(site / "manifest.json"),
            "{\n"
            "  \"id\": \"/\",\n"
            "  \"name\": \"Handbook\",\n"
            "  \"short_name\": \"Handbook\",\n"
            "  \"start_url\": \"./\",\n"
            "  \"display\": \"standalone\",\n"
            "  \"background_color\": \"#ffffff\",\n"
            "  \"theme_color\": \"#2563EB\",\n"
            "  \"icons\": []\n"
            "}");
  std::string worker = read_file(site / "service-worker.js");
  // The worker must carry the name that was printed. `pages/a/x.md` stands before `pages/a-b.md`
  // although `-` sorts before `/` as a byte: paths are ordered folder by folder, and `a` is less
  // than `a-b.md`. README.md, manifest.json and the worker itself are not in the list.
  EXPECT_NE(worker.find("const CACHE_NAME = '" + name +
                        "';\n"
                        "const PRECACHE_URLS = [\n"
                        "  \"index.html\",\n"
                        "  \"config.yml\",\n"
                        "  \"nav.yml\",\n"
                        "  \"search.json\",\n"
                        "  \"assets/theme.yml\",\n"
                        "  \"pages/.hidden.md\",\n"
                        "  \"pages/a/x.md\",\n"
                        "  \"pages/a-b.md\",\n"
                        "  \"posts/p.md\",\n"
                        "  \"assets/images/.gitkeep\"\n"
                        "];\n"),
            std::string::npos)
      << worker;
}

TEST(PwaBuild, CacheNameIsStableUntilACachedFileChanges) {
  TempDir tmp;
  fs::path site = tmp / "site";
  make_pwa_site(site);
  std::string first = cache_name_in(build(site, tmp.path).out);
  ASSERT_FALSE(first.empty());
  // By now the first build's output files are in the site folder; they must not influence the
  // name.
  EXPECT_EQ(cache_name_in(build(site, tmp.path).out), first);

  // This page is on the precache list, so a change to its text has to give a new name.
  write_file(site, "pages/a/x.md", "---\ntitle: X\n---\nEdited.\n");
  std::string edited = cache_name_in(build(site, tmp.path).out);
  EXPECT_NE(edited, first);
  // The new name has to be as stable as the first one was.
  EXPECT_EQ(cache_name_in(build(site, tmp.path).out), edited);
}

TEST(PwaBuild, FlagOffWritesNothingAndKeepsEarlierFiles) {
  TempDir tmp;
  fs::path site = tmp / "site";
  make_pwa_site(site);
  // Built once with the flag on, so that there are files to keep.
  ASSERT_EQ(build(site, tmp.path).status, 0);
  std::string manifest = read_file(site / "manifest.json");
  std::string worker = read_file(site / "service-worker.js");
  // A manifest written again would now say `Renamed`, so the byte comparison below would show it.
  write_file(site, "config.yml", "# ustel v0.4\nsitename: Renamed\npwa: no\n");
  // Likewise, a worker written again would list this page.
  write_file(site, "pages/new.md", "New.\n");
  RunResult r = build(site, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("manifest.json"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("service-worker.js"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(site / "manifest.json"), manifest);
  EXPECT_EQ(read_file(site / "service-worker.js"), worker);
}

}  // namespace
}  // namespace ustel::test
