// `ustel serve` keeps the link check's warnings true after every save: a
// rename that breaks a link, a draft that hides a page, and their repairs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// What the rebuild after `from` printed between its "Rebuilding: ..." line
// and "Build complete.", both left out, but for the search.json lines;
// "" when none came.
std::string next_rebuild(ServeProcess& p, size_t& from) {
  if (!wait_for_output(p, "Rebuilding: ", from)) return "";
  size_t start = p.out.find("Rebuilding: ", from);
  if (!wait_for_output(p, "Build complete.\n", start)) return "";
  start = p.out.find('\n', start) + 1;
  size_t end = p.out.find("Build complete.\n", start);
  from = end + 1;
  // The line of an earlier rebuild's search.json, written in the background,
  // may fall anywhere.
  std::string printed = p.out.substr(start, end - start);
  for (size_t at; (at = printed.find("  Wrote search.json (")) != std::string::npos;)
    printed.erase(at, printed.find('\n', at) + 1 - at);
  return printed;
}

}  // namespace

TEST(ServeLinks, WarningsFollowEveryEdit) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_file(site, "config.yml", "# ustel v0.4\n");
  write_file(site, "index.html", "<!doctype html>\n");
  write_file(site, "pages/a.md", "See [b](b.md) and [the post](../posts/p.md).\n");
  write_file(site, "pages/b.md", "B\n");
  write_file(site, "posts/p.md", "[Back](pages/a.md)\n");

  RunOptions options;
  options.home = tmp.path.string();
  ServeProcess p = start_serve({"--path", site.string(), "--port", "0"}, options);
  ASSERT_GT(p.port, 0) << p.out << p.err;
  EXPECT_EQ(p.out.find("Warning"), std::string::npos) << p.out;

  const std::string counts2 = "  pages/  2 file(s)\n  posts/  1 file(s)\n";
  // search.json is written after the rebuild, and said so after it.
  const std::string wrote = "  Wrote nav.yml\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string printed;
  } steps[] = {
      {"a rename breaks the link", [&] { fs::rename(site / "pages/b.md", site / "pages/c.md"); },
       counts2 + wrote + "Warning: link target not found: b.md\n  Linked from: pages/a.md\n"},
      {"an edit of another file keeps it",
       [&] { write_file(site, "posts/p.md", "[Back](pages/a.md), [c](pages/c.md)\n"); },
       counts2 + wrote + "Warning: link target not found: b.md\n  Linked from: pages/a.md\n"},
      {"the linking page repaired",
       [&] { write_file(site, "pages/a.md", "See [c](c.md) and [the post](../posts/p.md).\n"); },
       counts2 + wrote},
      {"the target made a draft",
       [&] { write_file(site, "pages/c.md", "---\ndraft: yes\n---\nC\n"); },
       "  pages/  1 file(s)\n  posts/  1 file(s)\n  Wrote nav.yml\n"
       "Warning: link to an unpublished page: c.md\n  Linked from: pages/a.md\n"
       "Warning: link to an unpublished page: pages/c.md\n  Linked from: posts/p.md\n"},
      {"and published again", [&] { write_file(site, "pages/c.md", "C\n"); }, counts2 + wrote},
  };
  size_t from = p.out.size();
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(next_rebuild(p, from), step.printed) << p.out << p.err;
  }
  EXPECT_EQ(stop_serve(p, SIGINT), 0);
  EXPECT_EQ(p.err, "");
}

}  // namespace ustel::test
