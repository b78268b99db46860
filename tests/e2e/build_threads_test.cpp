// The scan reads files on several threads; a build must write the same bytes
// and print the same lines whatever their number.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Enough files in enough folders that the scan splits them into many tasks:
// categories with variants, drafts, a section that nav.yml marks draft,
// missing assets, a file that is not UTF-8 and one with "\r\n" line ends.
void make_site(const fs::path& site) {
  write_file(site, "config.yml",
             "# ustel v0.4\n"
             "sitename: Threads\n"
             "pwa: yes\n"
             "logo: assets/images/missing-logo.png\n"
             "categories-use: yes\n"
             "default-category:\n"
             "  code: en\n"
             "categories:\n"
             "  - code: fr\n");
  write_file(site, "index.html", "<!doctype html>\n");
  write_file(site, "assets/images/favicon.png", "png");
  write_file(site, "nav.yml",
             "sections:\n"
             "  - code: hidden\n"
             "    pagesvisibility: draft\n"
             "pages:\n"
             "  - file: pages/f0/p3.md\n"
             "    sort: 5\n");
  const char* sections[] = {"guides", "hidden", "news"};
  for (int i = 0; i < 150; ++i) {
    std::string folder = i % 5 == 0 ? "" : "f" + std::to_string(i % 4) + "/";
    if (i % 7 == 0) folder += "deep/";
    std::string name = "pages/" + folder + "p" + std::to_string(i);
    std::string front = "---\ntitle: Page " + std::to_string(i) +
                        "\nsection-id: " + sections[i % 3] + "\nsort: " + std::to_string(i % 9) +
                        "\n" + (i % 11 == 0 ? "draft: yes\n" : "") + "---\n";
    std::string body = "Body of page " + std::to_string(i) + " caf\xc3\xa9 \"quoted\"\n" +
                       "![x](assets/images/missing-" + std::to_string(i % 4) + ".png)\n" +
                       "assets/images/favicon.png\n";
    write_file(site, name + ".md", front + body);
    if (i % 3 == 0) write_file(site, name + ".fr.md", "---\ntitle: Page FR\n---\nCorps\n");
  }
  write_file(site, "pages/f1/crlf.md", "---\r\ntitle: Crlf\r\n---\r\nLine\r\nassets/x.png\r\n");
  write_file(site, "pages/f1/latin1.md", "caf\xe9 assets/never-read.png\n");
  for (int i = 0; i < 40; ++i)
    write_file(site, "posts/" + std::to_string(2020 + i % 3) + "/post" + std::to_string(i) + ".md",
               "---\nsection-id: hidden\n---\nPost " + std::to_string(i) + " assets/gone.pdf\n");
}

std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  return files;
}

RunResult build_with_threads(const fs::path& site, const fs::path& home,
                             const std::string& threads) {
  RunOptions options;
  options.home = home.string();
  options.env["USTEL_THREADS"] = threads;
  RunResult r = run_ustel({"build", "--path", site.string()}, options);
  // The site's own path is the one line that differs between the two copies.
  size_t at = r.out.find(site.string());
  if (at != std::string::npos) r.out.replace(at, site.string().size(), "SITE");
  return r;
}

TEST(BuildThreads, OneThreadAndSeveralWriteTheSameBytes) {
  TempDir tmp;
  make_site(tmp / "one");
  make_site(tmp / "several");

  RunResult one = build_with_threads(tmp / "one", tmp.path, "1");
  RunResult several = build_with_threads(tmp / "several", tmp.path, "4");

  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(several.status, one.status);
  EXPECT_EQ(several.out, one.out);
  EXPECT_EQ(several.err, one.err);
  EXPECT_NE(one.out.find("  pages/  188 file(s)\n  posts/  40 file(s)\n"), std::string::npos)
      << one.out;
  // The 46 pages of the draft section stay out of search.json; posts never do.
  EXPECT_NE(one.out.find("Wrote search.json (182 entries)"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("Warning: asset not found: assets/images/missing-3.png"),
            std::string::npos);

  std::map<std::string, std::string> written_one = files_below(tmp / "one");
  std::map<std::string, std::string> written_several = files_below(tmp / "several");
  EXPECT_EQ(written_one.size(), written_several.size());
  for (const auto& [rel, bytes] : written_one) EXPECT_EQ(written_several[rel], bytes) << rel;
  for (const char* name : {"nav.yml", "search.json", "manifest.json", "service-worker.js"})
    EXPECT_TRUE(written_one.count(name)) << name;
}

}  // namespace
}  // namespace ustel::test
