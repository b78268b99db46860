// The configuration stage of `ustel build`: category errors stop the run
// before any file is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Each bad config.yml is put into an otherwise small but complete site with one page, which is
// then built. The run must end with status 1, a single error line on stderr and only the Building
// line on stdout.
TEST(BuildConfigStage, CategoryErrorsStopTheRunBeforeWriting) {
  struct Case {
    std::string config;
    std::string error;
  };
  // The first case has categories-use: no, so codes are checked even then; of its two codes only
  // fr_CA is reported, not de.
  const Case cases[] = {
      {"# ustel v0.4\ncategories-use: no\ncategories:\n  - code: fr_CA\n  - code: de\n",
       "Error: Invalid category code(s): ['fr_CA']\n"},
      {"# ustel v0.4\ncategories-use: yes\ncategories:\n  - code: fr\n",
       "Error: categories-use: yes but no default-category.code defined.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TempDir site;
    write_file(site.path, "config.yml", c.config);
    write_file(site.path, "index.html", "<!doctype html>\n");
    write_file(site.path, "pages/about.md", "---\ntitle: About\n---\nHi\n");
    RunResult r = run_ustel({"build", "--path", site.path.string()});
    EXPECT_EQ(r.status, 1);
    // The Building line holds the resolved path, which differs from site.path where the temporary
    // folder lies behind a symbolic link.
    EXPECT_EQ(r.out, "Building: " + fs::canonical(site.path).string() + "\n");
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists(site / "nav.yml"));
    EXPECT_FALSE(fs::exists(site / "search.json"));
  }
}

}  // namespace
}  // namespace ustel::test
