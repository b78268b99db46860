// Shell completion: the hidden `__complete names` command through the real
// binary, bash's completion function called the way bash calls it, and the
// zsh and fish scripts checked by their shells where those are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/test_support.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

// Relative to the home folder. Each test passes a temporary one, so the registry of the person
// running the tests is not touched.
const std::string REGISTRY = ".config/ustel/sites.json";

fs::path completion_file(const std::string& name) { return source_dir() / "completions" / name; }

// The name is pasted into a shell command without quoting, so pass plain program names only.
bool have_program(const std::string& name) {
  return run_program("sh", {"-c", "command -v " + name}).status == 0;
}

// Every file below `root`, as relative paths.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator yields folders as well as files, so a newly made empty folder would show up too.
  // Its order is unspecified, hence the sort before two lists are compared.
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Calls _ustel with COMP_WORDS set to `words` (the first word is replaced by
// the path of the binary under test, the last is the word under the cursor)
// and returns COMPREPLY one item a line.
RunResult complete_in_bash(const std::vector<std::string>& words, const fs::path& home,
                           const fs::path& cwd) {
  // With bash -c, the argument after the script becomes $0, so $1 is the completion file and the
  // rest are the words once shift has run. For {"ustel", "build", "d"} COMP_WORDS has three items
  // and COMP_CWORD is 2. The quoted "$@" keeps an empty last word, which stands for a cursor after
  // a space.
  const std::string script =
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ustel; "
      "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
  std::vector<std::string> args = {"-c", script, "bash", completion_file("ustel.bash").string(),
                                   USTEL_BINARY};
  // Skips the first word, so the list must hold at least one.
  args.insert(args.end(), words.begin() + 1, words.end());
  return run_program("bash", args, {.cwd = cwd, .home = home.string()});
}

}  // namespace

TEST(CompleteNames, PrintsRegisteredNamesAndNothingElse) {
  struct Case {
    const char* what;
    std::optional<std::string> registry;  // nullopt: no registry file
    std::string out;
  };
  // A registry that cannot be used gives no output rather than an error. The order is that of the
  // file, so docs comes before blog, and an escaped letter is printed as UTF-8. The empty name and
  // the one with a line break are left out, as neither would fit a list with one name a line. A
  // site is listed even if its path is not text.
  const std::vector<Case> cases = {
      {"no registry", std::nullopt, ""},
      {"not JSON", "{\"sites\": {", ""},
      {"byte-order mark", "\xef\xbb\xbf{\"sites\": {\"a\": {}}}", ""},
      {"sites is a list", "{\"sites\": [\"a\"]}", ""},
      {"names in registry order",
       "{\"sites\": {\"docs\": {\"path\": \"/d\"}, \"caf\\u00e9\": {}, \"my site\": {},"
       " \"\": {}, \"two\\nlines\": {}, \"blog\": {\"path\": 3}}}",
       "docs\ncaf\u00e9\nmy site\nblog\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    if (c.registry) write_file(home.path, REGISTRY, *c.registry);
    std::vector<std::string> before = files_below(home.path);
    RunResult r = run_ustel({"__complete", "names"}, {.home = home.path.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_below(home.path), before);  // nothing written, no backup made
  }
}

TEST(CompleteNames, OtherRequestsAndHelpTexts) {
  TempDir home;
  // A missing, an unknown and an overlong request all end with status 2 and no text, since a
  // message would land in the middle of the line being typed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"__complete"},
                                               {"__complete", "commands"},
                                               {"__complete", "names", "x"}}) {
    RunResult r = run_ustel(args, {.home = home.path.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
  }
  // Hidden: the group's help never mentions it.
  EXPECT_EQ(run_ustel({"--help"}).out.find("__complete"), std::string::npos);
}

TEST(BashCompletion, CommandsOptionsNamesAndFolders) {
  TempDir home, work;
  write_file(home.path, REGISTRY,
             "{\"sites\": {\"blog\": {\"path\": \"/b\"}, \"docs\": {\"path\": \"/d\"},"
             " \"my site\": {\"path\": \"/m\"}}}");
  fs::create_directories(work / "site-a");
  fs::create_directories(work / "site-b");
  // A plain file that shares the prefix of the two folders, to show that only folders are offered
  // for a path.
  write_file(work.path, "site-c.txt", "");
  const std::string names = "blog\ndocs\nmy\\ site\n";
  const std::string folders = "site-a\nsite-b\n";
  struct Case {
    std::vector<std::string> words;
    std::string reply;
  };
  // Bash splits words at '=', so --path=site- arrives as the three words --path, = and site-. An
  // option's value does not count as the site name: after serve --path site-a --strict, the word b
  // still completes to blog. Once a name is given, as in build blog, nothing more is offered. The
  // space in "my site" comes back escaped, so that the shell reads it as one word.
  const std::vector<Case> cases = {
      {{"ustel", ""}, "--version\n--help\nregister\ndelete\nview\nbuild\nserve\nnew\nfetch-deps\n"},
      {{"ustel", "b"}, "build\n"},
      {{"ustel", "--"}, "--version\n--help\n"},
      {{"ustel", "build", "--"}, "--path\n--strict\n--help\n"},
      {{"ustel", "serve", "--"},
       "--path\n--host\n--allow-host\n--port\n--strict\n--poll\n--help\n"},
      {{"ustel", "delete", "-"}, "--yes\n--help\n"},
      {{"ustel", "fetch-deps", "--"}, "--path\n--offline\n--help\n"},
      {{"ustel", "register", "--"}, "--offline\n--help\n"},
      {{"ustel", "build", ""}, names},
      {{"ustel", "build", "d"}, "docs\n"},
      {{"ustel", "delete", "--yes", ""}, names},
      {{"ustel", "view", "m"}, "my\\ site\n"},
      {{"ustel", "build", "blog", ""}, ""},
      {{"ustel", "build", "--path", ""}, folders},
      {{"ustel", "build", "--path", "site-"}, folders},
      {{"ustel", "fetch-deps", "--path", "=", "site-"}, folders},
      {{"ustel", "build", "--path", "=", "site-a", ""}, names},
      {{"ustel", "serve", "--path", "site-a", "--strict", "b"}, "blog\n"},
      {{"ustel", "serve", "--port", ""}, ""},
      {{"ustel", "register", ""}, ""},  // a new name: nothing to offer
      {{"ustel", "register", "new", "s"}, folders},
      {{"ustel", "register", "--offline", "new", "s"}, folders},
      {{"ustel", "nosuch", ""}, ""},
  };
  for (const Case& c : cases) {
    // The brackets make empty words visible in a failure message.
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    RunResult r = complete_in_bash(c.words, home.path, work.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.reply);
    EXPECT_EQ(r.err, "");
  }
  // A site registered a moment ago is offered at the next Tab.
  write_file(work.path, "new/config.yml", "# ustel v0.4\n");
  RunResult reg =
      run_ustel({"register", "new", (work / "new").string()}, {.home = home.path.string()});
  ASSERT_EQ(reg.status, 0) << reg.err;
  EXPECT_EQ(complete_in_bash({"ustel", "view", "n"}, home.path, work.path).out, "new\n");
  // A broken registry: no names and not a word on the terminal.
  write_file(home.path, REGISTRY, "{broken");
  RunResult r = complete_in_bash({"ustel", "build", ""}, home.path, work.path);
  EXPECT_EQ(r.out + r.err, "");
  // A request for names must not repair or replace a registry it cannot read.
  EXPECT_EQ(read_file(home / REGISTRY), "{broken");
}

// `new [NAME] FILE` is completed with the folders below pages/ and posts/
// of the site chosen so far: the current folder, NAME or --path.
TEST(CompleteFolders, OffersTheContentFoldersOfTheChosenSite) {
  TempDir home, work;
  // site/pages/remote belongs to a second site inside the first one's folder, and other/x lies
  // outside the content folders.
  for (const char* folder : {"pages/guide/deep", "pages/gallery", "pages/.hidden", "posts/2026",
                             "other/x", "site/pages/remote"})
    fs::create_directories(work / folder);
  // A file beside the folder guide, which must not be offered.
  write_file(work.path, "pages/guide.md", "");
  // A link to a folder directly below pages/. It is missing from the expected replies, so links
  // are not offered.
  fs::create_directory_symlink(work / "other", work / "pages/linked");
  write_file(home.path, REGISTRY,
             "{\"sites\": {\"blog\": {\"path\": \"" + (work / "site").string() + "\"}}}");
  struct Case {
    std::vector<std::string> args;  // after "__complete folders"
    std::string out;
  };
  // The three arguments are the site name, the --path value and the word being typed; with the
  // first two empty, the current folder is used. Replies go one level at a time, so
  // pages/guide/deep/ appears only once pages/guide/ has been typed. A path that leaves the
  // content folders through .. gets nothing, and an unknown site name does not fall back to the
  // current folder.
  const std::vector<Case> cases = {
      {{"", "", ""}, "pages/\nposts/\n"},
      {{"", "", "po"}, "posts/\n"},
      {{"", "", "pages/"}, "pages/.hidden/\npages/gallery/\npages/guide/\n"},
      {{"", "", "pages/gu"}, "pages/guide/\n"},
      {{"", "", "pages/guide/"}, "pages/guide/deep/\n"},
      {{"", "", "other/"}, ""},
      {{"", "", "pages/../other/"}, ""},
      {{"blog", "", "pages/"}, "pages/remote/\n"},
      {{"", (work / "site").string(), "pages/"}, "pages/remote/\n"},
      {{"nosuch", "", "pages/"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"__complete", "folders"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + "|" + c.args[1] + "|" + c.args[2]);
    RunResult r = run_ustel(args, {.cwd = work.path, .home = home.path.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // In bash: the first word may be a site name or the file.
  EXPECT_EQ(complete_in_bash({"ustel", "new", ""}, home.path, work.path).out,
            "pages/\nposts/\nblog\n");
  EXPECT_EQ(complete_in_bash({"ustel", "new", "pages/g"}, home.path, work.path).out,
            "pages/gallery/\npages/guide/\n");
  EXPECT_EQ(complete_in_bash({"ustel", "new", "blog", "pages/"}, home.path, work.path).out,
            "pages/remote/\n");
  // The path is relative here, so it is resolved from the folder in which bash runs.
  EXPECT_EQ(complete_in_bash({"ustel", "new", "--path", "site", "pages/"}, home.path, work.path)
                .out,
            "pages/remote/\n");
  EXPECT_EQ(complete_in_bash({"ustel", "new", "--"}, home.path, work.path).out,
            "--path\n--help\n");
}

TEST(ShellCompletions, NameEveryCommandAndOptionOfTheTable) {
  for (const char* file : {"ustel.bash", "_ustel", "ustel.fish"}) {
    SCOPED_TRACE(file);
    std::string script = read_file(completion_file(file));
    // The expected names come from the program's own command table, so a command or option added
    // there fails this test until all three scripts mention it.
    for (const CommandDoc& c : cli_docs().commands) {
      EXPECT_NE(script.find(c.name), std::string::npos) << c.name;
      // The leading dashes are cut off because fish scripts declare long options without them, so
      // --path is searched for as path.
      for (const OptionDoc& o : c.options)
        EXPECT_NE(script.find(o.flag.substr(2)), std::string::npos) << c.name << " " << o.flag;
    }
    EXPECT_NE(script.find("__complete names"), std::string::npos);
    EXPECT_NE(script.find("__complete folders"), std::string::npos);
  }
}

TEST(ShellCompletions, ZshAndFishScriptsLoad) {
  bool ran = false;
  if (have_program("zsh")) {
    // With -n the shell parses the script without running it, so this checks syntax and not the
    // replies. The same holds for fish below.
    RunResult r = run_program("zsh", {"-n", completion_file("_ustel").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ran = true;
  }
  if (have_program("fish")) {
    RunResult r = run_program("fish", {"-n", completion_file("ustel.fish").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ran = true;
  }
  // Skipped only if both shells are absent; with one installed, the result rests on that one.
  if (!ran) GTEST_SKIP() << "neither zsh nor fish is installed";
}

}  // namespace ustel::test
