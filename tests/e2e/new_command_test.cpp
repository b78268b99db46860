// `ustel new [NAME] FILE`: the file it writes, the site it picks, and what
// it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// With this text as the whole config.yml, no categories are declared; the title cases below rely
// on that.
const std::string MARKER = "# ustel v0.4\n";
// Declares `en` and `fr`, so the `.fr` in `about.fr.md` counts as a category code and stays out of
// the title. Under MARKER alone the same file name gives `About.Fr`.
const std::string CATEGORIES =
    "# ustel v0.4\ncategories-use: yes\ndefault-category:\n  code: en\ncategories:\n"
    "  - code: en\n  - code: fr\n";

// The closing `---` is part of this text, so keys that apply to pages alone have to be inserted
// before it, as page_text does.
const std::string COMMON_KEYS =
    "# draft: yes                # keeps it out of the menu and the search\n"
    "# author: Your Name\n"
    "# created: 2026-01-31\n"
    "# modified: 2026-01-31\n"
    "# language: en\n"
    "# keywords: [word, another]\n"
    "# description: One line shown under search results.\n"
    "---\n";

// The title line and the heading are separate arguments because quoting touches the YAML line
// alone: `title: "No"` goes with the heading `No`.
std::string page_text(const std::string& title_line, const std::string& heading) {
  return "---\n" + title_line +
         "\n# Remove the \"# \" before a key to use it:\n"
         "# section-id: my-section    # the menu section the page belongs to\n"
         "# sort: 100                 # its place in the menu, smaller first\n" +
         COMMON_KEYS + "# " + heading + "\n";
}

// Differs from page_text in leaving out the `section-id` and `sort` hints.
std::string post_text(const std::string& title_line, const std::string& heading) {
  return "---\n" + title_line + "\n# Remove the \"# \" before a key to use it:\n" + COMMON_KEYS +
         "# " + heading + "\n";
}

// `file` serves twice: as the argument given to the command and, below the site folder, as the
// place to read the result from.
struct NewCase {
  const char* name;
  std::string config;
  std::string file;
  std::string text;  // what the file holds afterwards
};

}  // namespace

TEST(NewCommand, WritesAFrontMatterWithTheBuildsTitle) {
  // The expected titles come from the file name without folders and `.md`: `-` and `_` become
  // spaces and words are capitalised, so `getting_started-now.md` gives `Getting Started Now`.
  // Digits stay, as in `05 New Boots`.
  const std::vector<NewCase> cases = {
      {"a page in new folders", MARKER, "pages/guide/getting_started-now.md",
       page_text("title: Getting Started Now", "Getting Started Now")},
      {"a post", MARKER, "posts/2026/05-new-boots.md",
       post_text("title: 05 New Boots", "05 New Boots")},
      {"a variant with categories", CATEGORIES, "pages/about.fr.md", page_text("title: About", "About")},
      {"the same without", MARKER, "pages/about.fr.md", page_text("title: About.Fr", "About.Fr")},
      {"a title YAML would misread is quoted", MARKER, "pages/no.md", page_text("title: \"No\"", "No")},
      {"non-ASCII", MARKER, "pages/straße_größe.md",
       page_text("title: Straße Größe", "Straße Größe")},
  };
  for (const NewCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path site = tmp / "site";
    // Nothing but config.yml is written here, so the command has to create `pages/guide` and the
    // other folders itself.
    write_file(site, "config.yml", c.config);
    // Neither a site name nor `--path` is given, so the site has to be found from the working
    // folder.
    RunResult r = run_ustel({"new", c.file}, {.cwd = site, .home = tmp.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The argument was relative, but the printed line is the full path of the new file.
    EXPECT_EQ(r.out, (site / c.file).string() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(site / c.file), c.text);
  }
}

TEST(NewCommand, PicksTheSiteAsBuildDoes) {
  TempDir tmp;
  fs::path site = tmp / "site", elsewhere = tmp / "elsewhere";
  write_file(site, "config.yml", MARKER);
  fs::create_directories(elsewhere);
  // The entry has no `version` member; a path is enough for `new` to find the site by name.
  write_file(tmp.path, ".config/ustel/sites.json",
             "{\"sites\": {\"notes\": {\"path\": \"" + site.string() + "\"}}}");
  // The working folder is not a site, so a success below must come from the name or from `--path`.
  RunOptions options{.cwd = elsewhere, .home = tmp.path.string()};

  RunResult by_name = run_ustel({"new", "notes", "pages/a.md"}, options);
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(by_name.out, (site / "pages/a.md").string() + "\n");
  RunResult by_path = run_ustel({"new", "--path", site.string(), "pages/b.md"}, options);
  EXPECT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(by_path.out, (site / "pages/b.md").string() + "\n");
  // `nosuch` is not in the registry, so this run succeeds because `--path` overrides the name. It
  // also covers the `--path=VALUE` spelling.
  RunResult path_wins = run_ustel({"new", "nosuch", "--path=" + site.string(), "posts/c.md"}, options);
  EXPECT_EQ(path_wins.status, 0) << path_wins.err;
  EXPECT_TRUE(fs::exists(site / "posts/c.md"));
  // Catches a page written relative to the working folder instead of the chosen site.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(NewCommand, RefusesWithoutWriting) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  TempDir tmp;
  fs::path site = tmp / "site", plain = tmp / "plain";
  write_file(site, "config.yml", MARKER);
  write_file(site, "pages/taken.md", "Mine.\n");
  // Gives the folder a `pages/` but no config.yml, so the refusal is due to the missing marker and
  // not to a missing content folder.
  write_file(plain, "pages/.keep", "");
  const std::string BAD_FILE = "Error: Not a Markdown file below pages/ or posts/: '";
  const std::string GIVE = "'. Give a path such as pages/guide/install.md.\n";
  // Status 1 marks a request that was understood and refused, status 2 a wrong command line, which
  // also prints the usage text. An empty `err` selects the looser check in the loop.
  const std::vector<Case> cases = {
      {"an existing file", {"new", "pages/taken.md"}, 1,
       "Error: File already exists: " + (site / "pages/taken.md").string() +
           ". Nothing was written.\n"},
      {"outside the content folders", {"new", "notes.md"}, 1, BAD_FILE + "notes.md" + GIVE},
      {"not Markdown", {"new", "pages/a.txt"}, 1, BAD_FILE + "pages/a.txt" + GIVE},
      {"upper-case suffix", {"new", "pages/a.MD"}, 1, BAD_FILE + "pages/a.MD" + GIVE},
      {"climbing out", {"new", "pages/../config.md"}, 1, BAD_FILE + "pages/../config.md" + GIVE},
      {"a dot component", {"new", "pages/./a.md"}, 1, BAD_FILE + "pages/./a.md" + GIVE},
      {"an empty component", {"new", "pages//a.md"}, 1, BAD_FILE + "pages//a.md" + GIVE},
      {"absolute", {"new", (site / "pages/a.md").string()}, 1,
       BAD_FILE + (site / "pages/a.md").string() + GIVE},
      {"below a file", {"new", "pages/taken.md/a.md"}, 1, ""},
      {"not a site", {"new", "--path", plain.string(), "pages/a.md"}, 1,
       "Error: No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel "
       "register' to initialise one.\n"},
      {"an unknown site", {"new", "nosuch", "pages/a.md"}, 1,
       "Error: Site 'nosuch' not found. Use 'ustel view' to list registered sites.\n"},
      {"no file", {"new"}, 2,
       "Usage: ustel new [OPTIONS] [NAME] FILE\nTry 'ustel new --help' for help.\n\nError: "
       "Missing argument 'FILE'.\n"},
      {"three words", {"new", "a", "pages/b.md", "c"}, 2,
       "Usage: ustel new [OPTIONS] [NAME] FILE\nTry 'ustel new --help' for help.\n\nError: Got "
       "unexpected extra argument (c)\n"},
  };
  // One snapshot serves all cases, because each must leave the whole tree as it was, home folder
  // included.
  std::map<std::string, std::string> before = file_tree(tmp.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_ustel(c.args, {.cwd = site, .home = tmp.path.string()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // `pages/taken.md` is a file, so no folder can be made there. Just the start of that message
    // is compared; `rfind(..., 0) == 0` means "begins with".
    if (c.err.empty())
      EXPECT_EQ(r.err.rfind("Error: Could not create the folder ", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_tree(tmp.path), before);
  }
}

}  // namespace ustel::test
