// build --strict: the build runs and writes as usual, reports what a normal
// build passes over silently, and fails with the number of warnings.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "support/serve_process.h"
#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// Runs the ustel binary on small fresh sites and checks its output, error text, exit status and
// written files. One table of cases feeds two tests: the first builds each case with and without
// --strict and compares the two outputs, the other expects serve --strict to print and return the
// same as the strict build. As each run has a folder of its own, the path in one output is
// replaced by the other's before the texts are compared. Two more tests cover a site without
// warnings and pages whose front matter cannot be read.
const std::string CONFIG = "# ustel v0.4\n";

struct BuiltSite {
  TempDir dir;
  RunResult run;
};

// The folder where the binary under test finds its installed files.
std::string data_dir() { return (fs::path(USTEL_BINARY).parent_path() / "share/ustel").string(); }

// A fresh site made of `files` (and pages/, and an index.html unless told
// otherwise), built once.
std::unique_ptr<BuiltSite> build_site(const Files& files, bool strict, bool with_index = true) {
  auto site = std::make_unique<BuiltSite>();
  fs::create_directories(site->dir / "pages");
  // A missing index.html is a warning of its own and would add one to the count of a case, so only
  // the case about that warning leaves it out.
  if (with_index) write_file(site->dir.path, "index.html", "<!doctype html>\n");
  for (const auto& [rel, content] : files) write_file(site->dir.path, rel, content);
  std::vector<std::string> args = {"build", "--path", site->dir.path.string()};
  if (strict) args.push_back("--strict");
  site->run = run_ustel(args);
  return site;
}

// One site and what it should print. Either text may stop early, as at the "(" after which the
// parser's own message follows: usual_warning is looked for anywhere in the output, while
// strict_only must start right where the usual output ends.
struct StrictCase {
  const char* name;
  Files files;
  std::string usual_warning;  // printed with or without --strict ("" for none)
  std::string strict_only;    // the lines only --strict prints
  // The number in the final error line: the usual warnings and the strict-only ones together. It
  // also decides between "warning" and "warnings".
  int count;
  bool with_index = true;
};

// Each kind of warning --strict counts, alone and together.
std::vector<StrictCase> strict_cases() {
  return {
      {"missing asset",
       {{"config.yml", CONFIG}, {"pages/a.md", "![logo](assets/logo.png)\n"}},
       "Warning: asset not found: assets/logo.png\n  Referenced in: pages/a.md\n",
       "",
       1},
      {"broken link",
       {{"config.yml", CONFIG}, {"pages/a.md", "[b](b.md) [c](pages/c.md)\n"}, {"pages/c.md", ""}},
       "Warning: link target not found: b.md\n  Linked from: pages/a.md\n",
       "",
       1},
      {"unreadable nav.yml",
       {{"config.yml", CONFIG}, {"nav.yml", "sections: [\n"}},
       "Warning: could not parse nav.yml (",
       "",
       1},
      {"outdated site",
       {{"config.yml", "# ustel v0.3\n"}},
       "Warning: v0.3 \u2014 update available (CLI is v0.4.0)\n",
       "",
       1},
      {"newer site",
       {{"config.yml", "# ustel v0.5\n"}},
       "Warning: v0.5 \u2014 site newer than CLI (consider upgrading ustel)\n",
       "",
       1},
      {"bad front matter in a draft",
       {{"config.yml", CONFIG},
        {"pages/draft.md", "---\ndraft: yes\ntitle: \"Unclosed\n---\nSecret\n"}},
       "Warning: could not read the front matter of pages/draft.md (while scanning a quoted "
       "scalar\n"
       "  in line 3, column 8:\n"
       "    title: \"Unclosed\n"
       "           ^\n"
       "found unexpected end of stream\n"
       "  in line 3, column 17:\n"
       "    title: \"Unclosed\n"
       "                    ^); its line 2 marks it a draft, so the page was left out.\n",
       "",
       1},
      {"front matter that is not a mapping",
       {{"config.yml", CONFIG}, {"pages/a.md", "---\n\ntitle Home\n---\nBody\n"}},
       "Warning: could not read the front matter of pages/a.md (a single value where a mapping "
       "of keys was expected); the page was built without it.\n",
       "",
       1},
      {"no index.html",
       {{"config.yml", CONFIG}},
       "Warning: no index.html: browsers show nothing of this site. Copy the starter template's "
       "into the site folder: " +
           data_dir() + "/app/index.html\n",
       "",
       1,
       false},
      {"unquoted colour",
       {{"config.yml", CONFIG + "pwa: yes\npwa-colour: #0F766E\n"}},
       "",
       "Warning: config.yml: pwa-colour is empty; with pwa on it is the app's theme colour in "
       "manifest.json: write a CSS colour in quotes, such as \"#2563EB\" (unquoted, # starts a "
       "comment).\n",
       1},
      {"suffix that is no category code",
       {{"config.yml", CONFIG + "categories-use: yes\ndefault-category: {code: en}\n"
                                "categories: [{code: en}, {code: fr}]\n"},
        {"pages/about.md", "# About\n"},
        {"pages/about.fr.md", "# \u00c0 propos\n"},
        {"pages/about.de.md", "# \u00dcber uns\n"},
        {"posts/hello.DE.md", "Hallo\n"}},
       "",
       "Warning: pages/about.de.md: 'de' looks like a category code, but the site's codes are "
       "en, fr; the file is a page of its own.\n"
       "Warning: posts/hello.DE.md: 'DE' looks like a category code, but the site's codes are "
       "en, fr; the file is a page of its own.\n",
       2},
      {"unreadable config.yml",
       {{"config.yml", CONFIG + "pwa: yes\ntheme: [\n"}},
       "",
       "Warning: could not read config.yml (",
       1},
      {"config.yml that is a list",
       {{"config.yml", CONFIG + "- pwa: yes\n"}},
       "",
       "Warning: could not read config.yml (a list where a mapping of keys was expected); "
       "building without its settings.\n",
       1},
      {"unreadable theme file",
       {{"config.yml", CONFIG + "theme: assets/theme.yml\n"}, {"assets/theme.yml", "font: 'x\n"}},
       "",
       "Warning: could not read the theme file assets/theme.yml (",
       1},
      {"missing theme file",
       {{"config.yml", CONFIG + "theme: /assets/theme.yml\n"}},
       "",
       "Warning: could not read the theme file /assets/theme.yml (file not found); its asset "
       "references were not checked.\n",
       1},
      {"several",
       {{"config.yml", "# ustel v0.3\n"},
        {"pages/a.md", "---\ntitle: [\n---\nassets/x.png\n"},
        {"posts/b.md", "---\n- 1\n---\n"}},
       "Warning: could not read the front matter of pages/a.md (",
       "",
       4},
  };
}

}  // namespace

TEST(StrictBuild, EveryKindOfWarningFailsTheBuild) {
  const std::vector<StrictCase> cases = strict_cases();
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two separate folders, since a build writes nav.yml and also reads one that is already there:
    // a second run in the same folder would start from the first one's files.
    auto strict = build_site(c.files, true, c.with_index);
    auto normal = build_site(c.files, false, c.with_index);

    EXPECT_EQ(normal->run.status, 0) << normal->run.err;
    EXPECT_EQ(normal->run.err, "");
    EXPECT_NE(normal->run.out.find(c.usual_warning), std::string::npos) << normal->run.out;
    // An empty text would be found in any output, hence the guard. The first 30 characters are
    // enough to recognise a warning, for example "Warning: could not read config".
    if (!c.strict_only.empty()) {
      EXPECT_EQ(normal->run.out.find(c.strict_only.substr(0, 30)), std::string::npos);
    }
    // The cut below takes off 16 characters, the 15 of "Build complete." and the line break, so
    // the output has to end with them. A failure here ends the whole test, not just this case.
    ASSERT_TRUE(normal->run.out.ends_with("Build complete.\n"));

    // The same output as usual, without its completion line, then the lines
    // only --strict prints; the files are written.
    std::string usual = normal->run.out.substr(0, normal->run.out.size() - 16);
    // Puts the strict site's path in place of the normal site's. The search resumes at the start
    // of the replaced text, so the loop ends only if the new path does not contain the old one.
    for (size_t at = usual.find(normal->dir.path.string()); at != std::string::npos;
         at = usual.find(normal->dir.path.string(), at))
      usual.replace(at, normal->dir.path.string().size(), strict->dir.path.string());
    EXPECT_EQ(strict->run.out.substr(0, usual.size()), usual);
    // substr throws when its start lies past the end, so the start is limited to the length; an
    // output that is too short then gives an empty extra.
    std::string extra = strict->run.out.substr(std::min(usual.size(), strict->run.out.size()));
    EXPECT_TRUE(extra.starts_with(c.strict_only)) << extra;
    // With an empty strict_only the check above accepts any text, so this is the line that catches
    // an unexpected extra warning.
    EXPECT_EQ(extra.empty(), c.strict_only.empty()) << extra;
    EXPECT_EQ(strict->run.err, "Error: --strict: the build printed " + std::to_string(c.count) +
                                   (c.count == 1 ? " warning.\n" : " warnings.\n"));
    EXPECT_EQ(strict->run.status, 1);
    EXPECT_TRUE(fs::exists(strict->dir / "nav.yml"));
    EXPECT_TRUE(fs::exists(strict->dir / "search.json"));
  }
}

// The whole output is compared, so a stray warning would show. Two of the three pages are counted,
// as the draft is left out silently. Front matter holding just a blank line means no metadata, not
// a broken mapping, and assets/theme.yml exists, so the references to it in a.md and in the theme
// itself are found.
TEST(StrictBuild, CleanSiteSucceedsAndDraftsStayOut) {
  const Files files = {{"config.yml", CONFIG + "theme: assets/theme.yml\n"},
                       {"assets/theme.yml", "logo: assets/theme.yml\n"},
                       {"pages/a.md", "---\ntitle: A\n---\nSee assets/theme.yml\n"},
                       {"pages/draft.md", "---\ndraft: yes\n---\n"},
                       {"pages/empty.md", "---\n\n---\nNo metadata at all.\n"}};
  auto strict = build_site(files, true);
  EXPECT_EQ(strict->run.status, 0) << strict->run.err;
  EXPECT_EQ(strict->run.err, "");
  EXPECT_EQ(strict->run.out, "Building: " + strict->dir.path.string() +
                                 "\n  pages/  2 file(s)\n  posts/  0 file(s)\n  Wrote nav.yml\n"
                                 "  Wrote search.json (2 entries)\nBuild complete.\n");
}

// An unreadable front matter loses its metadata, but not a draft line that
// still reads as one: that page stays out of nav.yml and search.json, and
// every build says what happened to each.
TEST(StrictBuild, ABrokenDraftStaysOutAndABrokenPageIsBuiltWithoutItsMetadata) {
  auto normal = build_site({{"config.yml", CONFIG},
                            {"pages/draft.md", "---\ndraft: yes\ntitle: 'Oops\n---\nSecret\n"},
                            {"pages/open.md", "---\ndraft: no\ntitle: 'Oops\n---\nOpen\n"}},
                           false);
  EXPECT_EQ(normal->run.status, 0);
  EXPECT_NE(normal->run.out.find("  pages/  1 file(s)\n"), std::string::npos);
  EXPECT_NE(normal->run.out.find("Warning: could not read the front matter of pages/draft.md ("),
            std::string::npos);
  EXPECT_NE(normal->run.out.find("; its line 2 marks it a draft, so the page was left out.\n"),
            std::string::npos);
  EXPECT_NE(normal->run.out.find("Warning: could not read the front matter of pages/open.md ("),
            std::string::npos);
  std::string nav = read_file(normal->dir / "nav.yml");
  EXPECT_EQ(nav.find("pages/draft.md"), std::string::npos);
  // The title is Open and not the Oops of the front matter, because none of the unreadable
  // metadata is used.
  EXPECT_NE(nav.find("  - file: pages/open.md\n    title: Open\n"), std::string::npos) << nav;
  std::string search = read_file(normal->dir / "search.json");
  EXPECT_EQ(search.find("Secret"), std::string::npos);
  EXPECT_NE(search.find("\"body\": \"Open\\n\""), std::string::npos) << search;
}

TEST(StrictBuild, ServeStopsWhereBuildFails) {
  // serve --strict ends after its first build exactly as build --strict
  // does, before anything is served; a front matter problem in a page that
  // serve keeps between rebuilds counts as it does in a build.
  for (const StrictCase& c : strict_cases()) {
    SCOPED_TRACE(c.name);
    auto built = build_site(c.files, true, c.with_index);
    // Repeats the setup of build_site in a second folder, as serve is started through start_serve.
    // What build_site creates has to be created here too, or the two outputs will differ.
    TempDir again;
    fs::create_directories(again / "pages");
    if (c.with_index) write_file(again.path, "index.html", "<!doctype html>\n");
    for (const auto& [rel, content] : c.files) write_file(again.path, rel, content);
    ServeProcess p = start_serve({"--path", again.path.string(), "--port", "0", "--strict"});
    // Port 0 asks the system for a free port, so a server that had started would have a number
    // other than 0 here.
    EXPECT_EQ(p.port, 0) << p.out;
    int status = stop_serve(p, SIGINT);
    std::string expected = built->run.out;
    for (size_t at = expected.find(built->dir.path.string()); at != std::string::npos;
         at = expected.find(built->dir.path.string(), at))
      expected.replace(at, built->dir.path.string().size(), again.path.string());
    EXPECT_EQ(p.out, expected);
    EXPECT_EQ(p.err, built->run.err);
    EXPECT_EQ(status, 1);
  }
}

}  // namespace ustel::test
