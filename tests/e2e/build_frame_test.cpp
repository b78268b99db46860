// The checks every build makes before it writes anything, and how the site
// folder is chosen.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// One site folder and the exact output that a failing build must print for it.
struct FrameCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // site-relative path, content
  // False also where pages is among the files, since a folder could not be created over a regular
  // file of that name.
  bool make_pages;
  std::string out_after_building;  // stdout after the "Building: ..." line
  std::string err;
};

TEST(BuildChecks, FailBeforeAnythingIsWritten) {
  // The cases show the order of the checks: the version marker, which must be on the first line,
  // then the version, then the pages folder. v0.2 is refused, while v0.3 passes with a warning and
  // the build goes on to fail at the missing folder. That case therefore has text on both outputs,
  // the warning on stdout and the error on stderr.
  const FrameCase cases[] = {
      {"no config", {}, true, "",
       "Error: No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel "
       "register' to initialise one.\n"},
      {"marker on second line", {{"config.yml", "sitename: x\n# ustel v0.4\n"}}, true, "",
       "Error: No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel "
       "register' to initialise one.\n"},
      {"unsupported", {{"config.yml", "# ustel v0.2\n"}}, true, "",
       "Error: Site version not supported: v0.2 — below minimum supported v0.3\n"},
      {"no pages", {{"config.yml", "# ustel v0.4\n"}}, false, "",
       "Error: pages/ directory not found in site.\n"},
      {"outdated without pages", {{"config.yml", "# ustel v0.3\n"}}, false,
       "Warning: v0.3 — update available (CLI is v0.4.0)\n",
       "Error: pages/ directory not found in site.\n"},
      {"pages is a file", {{"config.yml", "# ustel v0.4\n"}, {"pages", "x"}}, false, "",
       "Error: pages/ directory not found in site.\n"},
  };
  for (const auto& c : cases) {
    TempDir site;
    for (const auto& [rel, content] : c.files) write_file(site.path, rel, content);
    if (c.make_pages) fs::create_directories(site / "pages");
    RunResult r = run_ustel({"build", "--path", site.path.string()});
    EXPECT_EQ(r.status, 1) << c.name;
    // The Building line is expected in every case, so it must be printed before the first check
    // can stop the build.
    EXPECT_EQ(r.out, "Building: " + site.path.string() + "\n" + c.out_after_building) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Neither output file may exist after a failed check, not even an empty one.
    EXPECT_FALSE(fs::exists(site / "nav.yml")) << c.name;
    EXPECT_FALSE(fs::exists(site / "search.json")) << c.name;
  }
}

TEST(BuildChecks, MissingFolder) {
  TempDir dir;
  // A name inside a fresh temporary folder, so nothing can exist there.
  std::string missing = (dir / "nope").string();
  RunResult r = run_ustel({"build", "--path", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Building: " + missing + "\n");
  EXPECT_EQ(r.err, "Error: Directory not found: " + missing + "\n");
}

TEST(BuildChecks, WarningIsYellowOnATerminal) {
  TempDir site;
  write_file(site.path, "config.yml", "# ustel v0.3\n");
  // The site has no pages folder, so the build stops right after the warning and stdout holds just
  // these two lines.
  RunResult r = run_ustel({"build", "--path", site.path.string()}, {.terminal = true});
  // A terminal turns each newline into a carriage return and newline, hence \r\n. The sequence 33
  // switches to yellow and 0 resets it before the line ends.
  EXPECT_EQ(r.out, "Building: " + site.path.string() +
                       "\r\n\x1b[33mWarning: v0.3 — update available (CLI is v0.4.0)\x1b[0m\r\n");
}

// NO_COLOR set and not empty: no colour even on a terminal; empty, as unset.
TEST(BuildChecks, NoColorTurnsColoursOffOnATerminal) {
  TempDir site;
  write_file(site.path, "config.yml", "# ustel v0.3\n");
  const std::string warning = "Warning: v0.3 — update available (CLI is v0.4.0)";
  const std::string building = "Building: " + site.path.string() + "\r\n";
  // The value itself has no meaning: even 0 turns colours off, as it is not empty.
  for (const char* value : {"1", "yes", "0"}) {
    RunResult r = run_ustel({"build", "--path", site.path.string()},
                            {.env = {{"NO_COLOR", value}}, .terminal = true});
    EXPECT_EQ(r.out, building + warning + "\r\n") << value;
  }
  RunResult r = run_ustel({"build", "--path", site.path.string()},
                          {.env = {{"NO_COLOR", ""}}, .terminal = true});
  EXPECT_EQ(r.out, building + "\x1b[33m" + warning + "\x1b[0m\r\n");
}

// A minimal site that builds.
void make_site(const fs::path& root) {
  write_file(root, "config.yml", "# ustel v0.4\n");
  fs::create_directories(root / "pages");
}

TEST(SiteSelection, PathOptionWinsAndIsMadeAbsolute) {
  TempDir work, home;
  make_site(work / "site");
  // The name is ignored: no registry is consulted, so an unknown name is fine.
  RunResult r = run_ustel({"build", "--path", "./site", "mysite"},
                          {.cwd = work.path, .home = home.path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Building: " + (work / "site").string());
  // Cuts out the last line. The search starts at size minus 2 to step over the final newline: in
  // "A\nB\n", of size 4, it starts at index 2, finds the newline at 1 and leaves "B\n".
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Build complete.\n");
}

TEST(SiteSelection, LinksInThePathAreResolved) {
  TempDir work;
  make_site(work / "real");
  fs::create_directory_symlink(work / "real", work / "link");
  RunResult r = run_ustel({"build", "--path", "link"}, {.cwd = work.path});
  // The path printed is that of the real folder, although the command was given only the link.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Building: " + (work / "real").string());
}

TEST(SiteSelection, EmptyNameAndPathMeanTheCurrentFolder) {
  TempDir site, home;
  make_site(site.path);
  // An empty name, an empty path and both at once must act like no argument at all, with the path
  // given as a separate argument or after an equals sign.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build"}, {"build", ""}, {"build", "--path", ""}, {"build", "", "--path="}}) {
    // The home folder is empty, so no registry can supply a site and the current folder is the
    // only source left.
    RunResult r = run_ustel(args, {.cwd = site.path, .home = home.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Building: " + site.path.string());
  }
}

TEST(SiteSelection, RegisteredNameUsesTheStoredPath) {
  TempDir home, site;
  make_site(site.path);
  // The registry is looked up below the home folder, so a temporary home keeps the test away from
  // the real one of whoever runs it.
  write_file(home.path, ".config/ustel/sites.json",
             "{\"sites\": {\"blog\": {\"path\": \"" + site.path.string() + "\", \"version\": \"0.4\"}}}");
  RunResult r = run_ustel({"build", "blog"}, {.home = home.path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Building: " + site.path.string());
}

TEST(SiteSelection, UnknownOrBrokenRegistryEntries) {
  struct Case {
    const char* registry;  // nullptr: no file
    // A null pointer stands for the message about an unusable path. It contains the location of
    // the registry, which is known only once the home folder exists, so it is put together in the
    // loop.
    const char* err;
  };
  // Two outcomes are told apart. If the registry is missing, cannot be parsed or does not list the
  // name, the site is not found; the entry after a byte order mark counts as such, although the
  // JSON behind it is well formed. If the name is listed but its path is absent or not text, the
  // message names the registry file and how to remove the entry.
  const Case cases[] = {
      {nullptr, "Error: Site 'blog' not found. Use 'ustel view' to list registered sites.\n"},
      {"not json", "Error: Site 'blog' not found. Use 'ustel view' to list registered sites.\n"},
      {"\xEF\xBB\xBF{\"sites\": {\"blog\": {\"path\": \"/tmp\"}}}",
       "Error: Site 'blog' not found. Use 'ustel view' to list registered sites.\n"},
      {"{\"other\": 1}", "Error: Site 'blog' not found. Use 'ustel view' to list registered sites.\n"},
      {"{\"sites\": [\"blog\"]}", "Error: Site 'blog' not found. Use 'ustel view' to list registered sites.\n"},
      {"{\"sites\": {\"blog\": {\"version\": \"0.4\"}}}", nullptr},
      {"{\"sites\": {\"blog\": {\"path\": 7}}}", nullptr},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.registry) write_file(home.path, ".config/ustel/sites.json", c.registry);
    RunResult r = run_ustel({"build", "blog"}, {.home = home.path.string()});
    EXPECT_EQ(r.status, 1);
    // Not even the Building line appears, because no folder has been chosen yet when the lookup
    // fails.
    EXPECT_EQ(r.out, "");
    std::string expected = c.err ? c.err
                                 : "Error: Site 'blog' has no usable path in the registry (" +
                                       (home / ".config/ustel/sites.json").string() +
                                       "). Remove it with 'ustel delete blog' and register it again.\n";
    EXPECT_EQ(r.err, expected);
  }
}

}  // namespace
}  // namespace ustel::test
