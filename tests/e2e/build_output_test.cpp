// End-to-end builds of small fixture sites: exact stdout, stderr, exit status,
// nav.yml and search.json, and rebuilds that keep nav.yml unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return source_dir() / "tests/fixtures/build" / name; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The files every site here has besides its pages: config.yml with its
// marker, and the index.html whose absence a build would warn of.
void write_site_frame(const fs::path& site) {
  write_file(site, "config.yml", "# ustel v0.4\n");
  write_file(site, "index.html", "<!doctype html>\n");
}

// Copies a fixture's site into a fresh folder.
void copy_site(const std::string& name, const fs::path& to) {
  fs::copy(fixture(name) / "site", to, fs::copy_options::recursive);
  fs::remove(to / "pages/.gitkeep");
}

RunResult build(const fs::path& site, const fs::path& home) {
  RunOptions options;
  options.home = home.string();
  return run_ustel({"build", "--path", site.string()}, options);
}

std::string expected(const std::string& name, const std::string& file, const fs::path& site) {
  fs::path p = fixture(name) / "expected" / file;
  if (!fs::exists(p)) return "";
  return replace_all(read_file(p), "{site}", site.string());
}

// Each fixture: site/ is built; expected/ holds stdout (with {site} for the
// folder), stderr and status when not empty and 0, nav.yml and search.json.
TEST(BuildOutput, FixtureSitesGiveExactOutput) {
  for (const char* name : {"basic", "categories", "empty", "bad_nav", "links"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    fs::path site = tmp / "site";
    copy_site(name, site);
    RunResult r = build(site, tmp.path);
    std::string status = expected(name, "status", site);
    EXPECT_EQ(r.status, status.empty() ? 0 : std::stoi(status));
    EXPECT_EQ(r.out, expected(name, "stdout", site));
    EXPECT_EQ(r.err, expected(name, "stderr", site));
    EXPECT_EQ(read_file(site / "nav.yml"), expected(name, "nav.yml", site));
    EXPECT_EQ(read_file(site / "search.json"), expected(name, "search.json", site));
    // A nav.yml that could not be taken in is kept as nav.yml.bak.
    if (fs::exists(fixture(name) / "expected/nav.yml.bak"))
      EXPECT_EQ(read_file(site / "nav.yml.bak"), expected(name, "nav.yml.bak", site));
    else
      EXPECT_FALSE(fs::exists(site / "nav.yml.bak"));

    // A second build over the first one's output changes nothing and
    // creates no section again.
    std::string first = read_file(site / "nav.yml");
    RunResult again = build(site, tmp.path);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("Notice:"), std::string::npos);
    // Only the checks of the content warn again, word for word.
    if (std::string(name) == "links")
      EXPECT_EQ(again.out, r.out);
    else
      EXPECT_EQ(again.out.find("Warning:"), std::string::npos);
    EXPECT_EQ(read_file(site / "nav.yml"), first);
  }
}

// A nav.yml that cannot be taken in: the warning names the problem and the
// build starts fresh; one that parses but holds no lists is read silently.
TEST(BuildOutput, PreviousNavYmlThatHoldsNothingToKeep) {
  struct Case {
    const char* what;
    std::string nav;
    std::string warning;  // empty: no warning
  } cases[] = {
      {"not UTF-8", "sections:\n  - code: d\xff\n",
       "Warning: could not parse nav.yml (the file is not valid UTF-8); starting fresh.\n"
       "The old nav.yml was kept as {site}/nav.yml.bak.\n"},
      {"a date out of range", "sections:\r\n  - code: docs\r\n    defaultname: 2024-02-30\r\n",
       "Warning: could not parse nav.yml (found an impossible date or time '2024-02-30': day 30 "
       "does not exist in month 2 of year 2024\n  in line 3, column 18:\n"
       "        defaultname: 2024-02-30\n                     ^); starting fresh.\n"
       "The old nav.yml was kept as {site}/nav.yml.bak.\n"},
      {"top level a sequence", "- code: docs\n  sort: 3\n", ""},
      {"top level a text", "just text\n", ""},
      {"lists of other kinds", "sections: 5\npages: 2024-01-05\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    fs::path site = tmp / "site";
    write_site_frame(site);
    write_file(site, "pages/x.md", "---\nsection-id: docs\n---\nX\n");
    write_file(site, "nav.yml", c.nav);
    write_file(site, "nav.yml.bak", "an older copy");
    RunResult r = build(site, tmp.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Kept byte for byte (line endings too), replacing the older copy.
    EXPECT_EQ(read_file(site / "nav.yml.bak"), c.warning.empty() ? "an older copy" : c.nav);
    EXPECT_EQ(r.out, "Building: " + site.string() + "\n  pages/  1 file(s)\n  posts/  0 file(s)\n" +
                         replace_all(c.warning, "{site}", site.string()) +
                         "  Wrote nav.yml\n  Wrote search.json (1 entries)\n\nNotice: 1 section(s) "
                         "auto-created: docs\nEdit nav.yml to set defaultname, sort, parent, or "
                         "pagesvisibility.\nBuild complete.\n");
    EXPECT_EQ(read_file(site / "nav.yml"), read_file(fixture("bad_nav") / "expected/nav.yml"));
  }
}

// A nav.yml that cannot even be read is kept as well: linked under the
// backup name, since its bytes are out of reach.
TEST(BuildOutput, UnreadableNavYmlIsKeptAsItIs) {
  TempDir tmp(Reach::unprivileged_user);
  fs::path site = tmp / "site";
  write_site_frame(site);
  write_file(site, "pages/x.md", "---\nsection-id: docs\n---\nX\n");
  write_file(site, "nav.yml", "sections:\n  - code: hand\n");
  give_to_unprivileged_user(site);
  fs::permissions(site / "nav.yml", fs::perms::none);
  RunOptions options;
  options.cwd = site;
  options.home = tmp.path.string();
  options.unprivileged = true;
  RunResult r = run_ustel({"build", "--path", site.string()}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nWarning: could not parse nav.yml (Permission denied); starting fresh.\n"
                       "The old nav.yml was kept as " +
                       (site / "nav.yml.bak").string() + ".\n  Wrote nav.yml\n"),
            std::string::npos)
      << r.out;
  fs::permissions(site / "nav.yml.bak", fs::perms::owner_read);
  EXPECT_EQ(read_file(site / "nav.yml.bak"), "sections:\n  - code: hand\n");
}

// Hand-written section names that YAML types as booleans, timestamps or
// numbers are written back as their display text, quoted where the site's
// application would otherwise read them as something else than a name; the
// next build writes the same text.
TEST(BuildOutput, HandWrittenNamesOfOtherKindsAreWrittenAsText) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_site_frame(site);
  write_file(site, "pages/x.md", "---\nsection-id: docs\n---\nX\n");
  write_file(site, "nav.yml",
             "sections:\n  - code: docs\n    defaultname: yes\n    categorynames:\n"
             "      fr: off\n      de: 2024-01-05 10:00:00\n      it: 2024-01-05\n"
             "      es: 010\n      nl: ~\n");
  ASSERT_EQ(build(site, tmp.path).status, 0);
  std::string nav = read_file(site / "nav.yml");
  EXPECT_NE(nav.find("  - code: docs\n    defaultname: \"True\"\n    sort: 100\n"
                     "    pagesvisibility: visible\n    categorynames:\n      fr: \"False\"\n"
                     "      de: \"2024-01-05 10:00:00\"\n      it: 2024-01-05\n      es: 8\n"
                     "      nl: \n\n"),
            std::string::npos)
      << nav;
  ASSERT_EQ(build(site, tmp.path).status, 0);
  EXPECT_EQ(read_file(site / "nav.yml"), nav);
}

// A value written as a double-quoted YAML scalar, for front matter and a
// hand-written nav.yml.
std::string yaml_quoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // NEL and the line and paragraph separators are line breaks to YAML.
    if (s.compare(i, 2, "\xc2\x85") == 0) {
      out += "\\N";
      i += 1;
    } else if (s.compare(i, 3, "\xe2\x80\xa8") == 0 || s.compare(i, 3, "\xe2\x80\xa9") == 0) {
      out += s[i + 2] == '\xa8' ? "\\L" : "\\P";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Awkward section ids, titles and hand-edited section names survive a
// rebuild: the second nav.yml equals the first, nothing is created twice.
TEST(BuildOutput, AwkwardValuesSurviveRebuilds) {
  const std::vector<std::string> texts = {"Yes",
                                          "off",
                                          "010",
                                          "1_000",
                                          "2024-01-05",
                                          "~",
                                          "null",
                                          " lead",
                                          "trail ",
                                          "[x]",
                                          "{x}",
                                          "- x",
                                          "? x",
                                          "x:",
                                          "a: b",
                                          "a #b",
                                          "#a",
                                          "two\nlines",
                                          "tab\tx",
                                          "c\x01trl",
                                          "q\"q",
                                          "back\\slash",
                                          "it's",
                                          "&a",
                                          "*a",
                                          "!a",
                                          "|",
                                          ">",
                                          "%",
                                          "@",
                                          "`",
                                          "=",
                                          "<<",
                                          "a, b",
                                          "1:30",
                                          "0x1F",
                                          ".5",
                                          "\xc3\xa9t\xc3\xa9",
                                          "ls\xe2\x80\xa8x",
                                          "nel\xc2\x85x",
                                          "True"};
  // Plain YAML scalars of other kinds, as front matter holds them.
  const std::vector<std::string> plain = {
      "5",    "2.5",  "1.0e-05", "2024-01-06", "2024-01-05 10:00:00",
      "true", ".inf", "-.inf",   ".nan",       "0x10"};
  TempDir tmp;
  fs::path site = tmp / "site";
  write_site_frame(site);
  std::string nav_sections = "sections:\n";
  size_t n = 0;
  auto add_page = [&](const std::string& section_id, const std::string& title) {
    std::string name = "pages/p" + std::to_string(n++) + ".md";
    write_file(site, name,
               "---\nsection-id: " + section_id + "\ntitle: " + title + "\nsort: " + section_id +
                   "\n---\nBody.\n");
  };
  for (const std::string& t : texts) {
    add_page(yaml_quoted(t), yaml_quoted(t));
    nav_sections += "  - code: " + yaml_quoted("hand " + t) +
                    "\n    defaultname: " + yaml_quoted(t) + "\n    sort: " + yaml_quoted(t) +
                    "\n    parent: " + yaml_quoted(t) + "\n    parent-sort: " + yaml_quoted(t) +
                    "\n    pagesvisibility: " + yaml_quoted(t) + "\n    categorynames:\n      " +
                    yaml_quoted(t) + ": " + yaml_quoted(t) + "\n";
  }
  for (const std::string& p : plain) add_page(p, p);
  write_file(site, "nav.yml", nav_sections);

  RunResult first = build(site, tmp.path);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.find("Warning:"), std::string::npos) << first.out;
  std::string nav = read_file(site / "nav.yml");

  RunResult second = build(site, tmp.path);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("Warning:"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Notice:"), std::string::npos) << second.out;
  EXPECT_EQ(read_file(site / "nav.yml"), nav);
}

}  // namespace
}  // namespace ustel::test
