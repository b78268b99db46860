// register, delete and view through the real binary: exact output, exit
// status and registry bytes. HOME points at a fresh folder in every test, so
// the registry file is the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

// The fields are pasted into the JSON text as they are, so a value that needs escaping must arrive
// escaped.
struct SiteEntry {
  std::string name;  // as written in JSON (escapes included)
  std::string path;
  std::string version;
};

// The registry file exactly as the tool writes it.
std::string registry_json(const std::vector<SiteEntry>& sites) {
  // An empty registry has its braces together on one line, a form that the loop below cannot
  // produce.
  if (sites.empty()) return "{\n  \"sites\": {}\n}";
  std::string out = "{\n  \"sites\": {\n";
  for (size_t i = 0; i < sites.size(); ++i) {
    out += "    \"" + sites[i].name + "\": {\n      \"path\": \"" + sites[i].path +
           "\",\n      \"version\": \"" + sites[i].version + "\"\n    }";
    // The comma goes between entries, not after the last one.
    out += i + 1 < sites.size() ? ",\n" : "\n";
  }
  // There is no line break after the last brace; the comparisons are byte for byte, so adding one
  // would fail them.
  return out + "  }\n}";
}

// One user with a home folder and a work folder for sites.
struct Fixture {
  // Sites live apart from the home folder, so relative folder arguments resolve in `work` and
  // cannot meet the registry's own files.
  TempDir home;
  TempDir work;

  fs::path registry() const { return home / ".config/ustel/sites.json"; }
  void set_registry(const std::string& text) const {
    write_file(home.path, ".config/ustel/sites.json", text);
  }
  // A missing file reads as `<absent>`, so that "no registry was created" can be checked with the
  // same comparison as a content, and differs from an empty file.
  std::string registry_text() const {
    return fs::exists(registry()) ? read_file(registry()) : "<absent>";
  }

  // A site folder whose config.yml starts with `first_line`.
  std::string site(const std::string& rel, const std::string& first_line = "# ustel v0.4",
                   const std::string& rest = "") const {
    // `rest` follows on the second line, which lets a test put a marker where it should not count.
    // The returned path is the full one, as the tool prints and stores it.
    write_file(work.path, rel + "/config.yml", first_line + "\n" + rest);
    return (work / rel).string();
  }

  // Without `cwd` the command runs in `work`, so an argument such as `blog` means the folder made
  // by `site("blog")`. Without `input`, standard input is at its end.
  RunResult run(const std::vector<std::string>& args,
                std::optional<std::string> input = std::nullopt, const fs::path& cwd = {}) const {
    RunOptions o;
    o.home = home.path.string();
    o.stdin_text = std::move(input);
    o.cwd = cwd.empty() ? work.path : cwd;
    return run_ustel(args, o);
  }
};

// Printed between name and path by a successful `register`.
const std::string ARROW = "\u2192";

}  // namespace

// ---------------------------------------------------------------- register

TEST(RegisterCommand, RegistersFolderWithMarker) {
  Fixture f;
  std::string blog = f.site("blog");
  // The folder is given as a relative path; both the message and the registry must hold the full
  // one.
  RunResult r = f.run({"register", "blog", "blog"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Registered 'blog' " + ARROW + " " + blog + "\n");
  EXPECT_EQ(r.status, 0);
  // The version comes from the marker `# ustel v0.4` and is stored without the `v`.
  EXPECT_EQ(f.registry_text(), registry_json({{"blog", blog, "0.4"}}));
}

TEST(RegisterCommand, NoPathOrEmptyPathMeansCurrentFolder) {
  Fixture f;
  std::string blog = f.site("blog");
  RunResult a = f.run({"register", "a"}, std::nullopt, blog);
  // The second name for the same folder is accepted with a warning, not refused.
  RunResult b = f.run({"register", "b", ""}, std::nullopt, blog);
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, "Warning: this path is already registered as 'a'.\nRegistered 'b' " + ARROW +
                       " " + blog + "\n");
  // Both entries stay, in the order in which they were registered.
  EXPECT_EQ(f.registry_text(), registry_json({{"a", blog, "0.4"}, {"b", blog, "0.4"}}));
}

TEST(RegisterCommand, VersionWarningsAndAcceptedMarkers) {
  struct Case {
    std::string first_line;
    std::string version;
    std::string warning;  // "" when none
  };
  // Case does not matter in the marker, a patch number is dropped (`V0.4.1` is stored as `0.4`)
  // and text may follow. Parts are compared as whole numbers: `0.04` equals 0.4 and gives no
  // warning, yet is stored as written, and `0.10` is newer than 0.4 because 10 is greater than 4.
  const std::vector<Case> cases = {
      {"# ustel v0.4", "0.4", ""},
      {"# USTEL V0.4.1 starter", "0.4", ""},
      {"# ustel v0.04", "0.04", ""},
      {"# ustel v0.3", "0.3", "Warning: v0.3 \u2014 update available (CLI is v0.4.0)\n"},
      {"# ustel v0.5", "0.5",
       "Warning: v0.5 \u2014 site newer than CLI (consider upgrading ustel)\n"},
      {"# ustel v0.10", "0.10",
       "Warning: v0.10 \u2014 site newer than CLI (consider upgrading ustel)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    // A fresh registry for each case, since all of them register the name `s`, which would be
    // refused the second time.
    Fixture f;
    std::string site = f.site("s", c.first_line);
    RunResult r = f.run({"register", "s", site});
    EXPECT_EQ(r.err, "");
    // The warning comes before the success line and does not change the exit status.
    EXPECT_EQ(r.out, c.warning + "Registered 's' " + ARROW + " " + site + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.registry_text(), registry_json({{"s", site, c.version}}));
  }
}

TEST(RegisterCommand, FailuresLeaveRegistryUnchanged) {
  Fixture f;
  std::string blog = f.site("blog");
  std::string old_site = f.site("old", "# ustel v0.2");
  // The byte 0xff cannot occur in UTF-8, but a file name may hold it.
  std::string not_utf8 = f.site("bad\xff");
  // Exists but is not a folder, and must give the same message as a path that does not exist.
  write_file(f.work.path, "plain-file", "x");
  const std::string before = registry_json({{"blog", blog, "0.4"}});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"register", "blog", blog},
       "Error: 'blog' is already registered. Use 'ustel delete blog' to remove it first.\n"},
      // The name is checked before the folder.
      {{"register", "blog", "missing"},
       "Error: 'blog' is already registered. Use 'ustel delete blog' to remove it first.\n"},
      {{"register", "x", "missing"},
       "Error: Directory not found: " + (f.work / "missing").string() + "\n"},
      {{"register", "x", "plain-file"},
       "Error: Directory not found: " + (f.work / "plain-file").string() + "\n"},
      {{"register", "x", old_site},
       "Error: Site version not supported: v0.2 \u2014 below minimum supported v0.3\n"},
      // JSON text cannot carry these bytes; storing replacement characters
      // would make a registration that names nothing.
      {{"register", "x\xff", blog}, "Error: Site name is not valid UTF-8: x\xff\n"},
      {{"register", "x", not_utf8},
       "Error: Folder path is not valid UTF-8 and cannot be registered: " + not_utf8 + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    // Written again for each case, so that one case that wrongly changes the registry does not
    // fail the ones after it.
    f.set_registry(before);
    RunResult r = f.run(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.registry_text(), before);
  }
}

TEST(RegisterCommand, SamePathWarningsInRegistryOrderThroughLinks) {
  Fixture f;
  std::string blog = f.site("blog");
  fs::create_directory_symlink(blog, f.work / "link");
  // "z" was registered through a link and "a" later directly; both resolve to
  // the same folder. "other" points elsewhere, "broken" has no usable path.
  std::string other = f.site("other");
  // Neither stored path equals the folder's own path as text: `z` goes through the link and `a`
  // ends in `/.`. They match once resolved. The order z, other, broken, a is not alphabetical, so
  // the warnings show that file order is followed, and the entry without a path is passed over.
  f.set_registry("{\"sites\": {\"z\": {\"path\": \"" + (f.work / "link").string() +
                 "\", \"version\": \"0.4\"}, \"other\": {\"path\": \"" + other +
                 "\"}, \"broken\": {\"version\": \"0.4\"}, \"a\": {\"path\": \"" + blog +
                 "/.\"}}}");
  // Given through the link as well; the success line names the folder behind it.
  RunResult r = f.run({"register", "new", "link"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Warning: this path is already registered as 'z'.\n"
            "Warning: this path is already registered as 'a'.\n"
            "Registered 'new' " +
                ARROW + " " + blog + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(RegisterCommand, KeepsUnknownMembersAndEscapesNonAscii) {
  Fixture f;
  std::string site = f.site("caf\u00e9");
  // `owner`, `note` and `extra` are members the tool does not use itself; they have to survive the
  // rewrite.
  f.set_registry(
      "{\"owner\": \"me\", \"sites\": {\"old\": {\"path\": \"/nowhere\", \"version\": \"0.3\", "
      "\"note\": [1, 2]}}, \"extra\": {}}");
  RunResult r = f.run({"register", "caf\u00e9\U0001F600", site});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.registry_text(),
            "{\n"
            "  \"owner\": \"me\",\n"
            "  \"sites\": {\n"
            "    \"old\": {\n"
            "      \"path\": \"/nowhere\",\n"
            "      \"version\": \"0.3\",\n"
            "      \"note\": [\n"
            "        1,\n"
            "        2\n"
            "      ]\n"
            "    },\n"
            "    \"caf\\u00e9\\ud83d\\ude00\": {\n"
            "      \"path\": \"" +
                (f.work / "caf\\u00e9").string() +
                "\",\n"
                "      \"version\": \"0.4\"\n"
                "    }\n"
                "  },\n"
                "  \"extra\": {}\n"
                "}");
  // And the name reads back as the same name.
  RunResult v = f.run({"view", "caf\u00e9\U0001F600"});
  EXPECT_EQ(v.status, 0) << v.err;
  // Compares the first line alone; the rest of the view is covered by the ViewCommand tests.
  EXPECT_EQ(v.out.substr(0, v.out.find('\n')), "Site:        caf\u00e9\U0001F600");
}

TEST(RegisterCommand, EmptyNameCanBeRegisteredAndDeletedButNotViewed) {
  Fixture f;
  std::string site = f.site("s");
  // An empty string is a name like any other here, unlike an empty path, which means the current
  // folder.
  RunResult r = f.run({"register", "", site});
  EXPECT_EQ(r.out, "Registered '' " + ARROW + " " + site + "\n");
  EXPECT_EQ(f.registry_text(), registry_json({{"", site, "0.4"}}));
  // view with the empty name lists all sites.
  RunResult v = f.run({"view", ""});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("NAME"), std::string::npos);
  // `delete` takes the empty name literally, whereas `view` treats it as no name.
  RunResult d = f.run({"delete", ""}, "y\n");
  EXPECT_EQ(d.status, 0) << d.err;
  // Removing the last entry leaves an empty `sites` object; the file itself stays.
  EXPECT_EQ(f.registry_text(), registry_json({}));
}

// ---------------------------------------------------------------- delete

namespace {

// Begins with a line break, which leaves a blank line above the question, and ends without one
// because the answer is typed there. Piped input is not echoed, so in the captured output the next
// message follows directly after the colon.
const std::string PROMPT = "\nRemove this registration? (Site files will not be deleted.) [y/N]: ";

}  // namespace

TEST(DeleteCommand, AnswersDecideRemoval) {
  struct Case {
    std::optional<std::string> input;  // nullopt: standard input at its end
    int invalid_answers;
    bool removed;
  };
  // Answers are trimmed and compared without regard to case, as whole lines: `  YeS \t` confirms,
  // `yes please` is invalid. A blank line takes the default, no. A last line without a line break
  // still counts, so `Y` alone confirms. After `maybe` the question is asked again, and the end of
  // the input then aborts.
  const std::vector<Case> cases = {
      {"y\n", 0, true},        {"yes\n", 0, true},
      {"  YeS \t\n", 0, true}, {"Y", 0, true},
      {"maybe\nY\n", 1, true}, {"x\n\t?\ny\n", 2, true},
      {"n\n", 0, false},       {"No\n", 0, false},
      {"\n", 0, false},        {"   \n", 0, false},
      {"", 0, false},          {std::nullopt, 0, false},
      {"maybe\n", 1, false},   {"yes please\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input ? "input '" + *c.input + "'" : "no input");
    Fixture f;
    // The second entry shows that a removal leaves the others alone.
    const std::string before =
        registry_json({{"blog", "/srv/blog", "0.4"}, {"docs", "/srv/docs", "0.3"}});
    f.set_registry(before);
    RunResult r = f.run({"delete", "blog"}, c.input);
    std::string out = "Site: blog\nPath: /srv/blog\n" + PROMPT;
    // Each invalid answer adds an error and another prompt. For `maybe\nY\n` the output is prompt,
    // error, prompt, then the removal.
    for (int i = 0; i < c.invalid_answers; ++i) out += "Error: invalid input\n" + PROMPT;
    if (c.removed) {
      EXPECT_EQ(r.out, out + "Removed 'blog'.\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(f.registry_text(), registry_json({{"docs", "/srv/docs", "0.3"}}));
    } else {
      EXPECT_EQ(r.out, out);
      // A refusal and the end of the input look the same to the caller: `Aborted!` on standard
      // error and status 1.
      EXPECT_EQ(r.err, "Aborted!\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(f.registry_text(), before);
    }
  }
}

TEST(DeleteCommand, YesConfirmsWithoutAsking) {
  Fixture f;
  // Whatever standard input holds (here an answer that would decline), it is not read.
  for (const std::optional<std::string>& input :
       {std::optional<std::string>("n\n"), std::optional<std::string>()}) {
    // The loop body deletes `blog`, so both entries have to be put back before each round.
    f.set_registry(registry_json({{"blog", "/srv/blog", "0.4"}, {"docs", "/srv/docs", "0.3"}}));
    RunResult r = f.run({"delete", "--yes", "blog"}, input);
    // The site and its path are still shown; just the question is left out.
    EXPECT_EQ(r.out, "Site: blog\nPath: /srv/blog\nRemoved 'blog'.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.registry_text(), registry_json({{"docs", "/srv/docs", "0.3"}}));
  }
  // The flag may follow the name; an unknown name still fails.
  RunResult r = f.run({"delete", "docs", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.registry_text(), registry_json({}));
  // `docs` was deleted just above. `--yes` answers the question but does not turn an unknown name
  // into a success.
  r = f.run({"delete", "--yes", "docs"});
  EXPECT_EQ(r.err, "Error: Site 'docs' not found.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(DeleteCommand, UnknownNameFails) {
  Fixture f;
  const std::string before = registry_json({{"blog", "/srv/blog", "0.4"}});
  f.set_registry(before);
  // `Blog` and `blo` are near misses: a name has to match in case and in full.
  for (const std::string name : {"Blog", "blo", "nope"}) {
    RunResult r = f.run({"delete", name}, "y\n");
    // No prompt appears although an answer is waiting, so the name is looked up before anything is
    // asked.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Site '" + name + "' not found.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.registry_text(), before);
  }
  // No registry file at all: still not found, and no file appears.
  Fixture empty;
  EXPECT_EQ(empty.run({"delete", "blog"}).err, "Error: Site 'blog' not found.\n");
  EXPECT_EQ(empty.registry_text(), "<absent>");
}

TEST(DeleteCommand, KeepsUnknownMembersAndRemovesEntryWithoutPath) {
  Fixture f;
  // `bad` has no path, and both the top level and the entry `ok` hold members the tool does not
  // know.
  f.set_registry(
      "{\"v\": 2, \"sites\": {\"bad\": {\"version\": \"0.4\", \"x\": true}, "
      "\"ok\": {\"path\": \"/p\", \"version\": \"0.4\", \"tag\": \"t\"}}}");
  RunResult r = f.run({"delete", "bad"}, "y\n");
  // A placeholder stands in for the path, and the removal goes on, so a damaged entry can still be
  // cleared away.
  EXPECT_EQ(r.out, "Site: bad\nPath: (no usable path)\n" + PROMPT + "Removed 'bad'.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(f.registry_text(),
            "{\n  \"v\": 2,\n  \"sites\": {\n    \"ok\": {\n      \"path\": \"/p\",\n"
            "      \"version\": \"0.4\",\n      \"tag\": \"t\"\n    }\n  }\n}");
}

// ---------------------------------------------------------------- at the same time

// Registrations and deletions started at once on one registry: every change
// that was reported is in the registry and nothing else is; of two processes
// registering one name, exactly one succeeds and its folder is the one kept.
TEST(RegistryCommands, ChangesMadeAtTheSameTimeAreAllKept) {
  Fixture f;
  std::vector<SiteEntry> before;
  // One entry for each of the deletions below, so that additions and removals compete for the same
  // file.
  for (int i = 0; i < 6; ++i)
    before.push_back({"old" + std::to_string(i), "/srv/old" + std::to_string(i), "0.4"});
  f.set_registry(registry_json(before));
  // `started` has a default so that the lists below can give just the arguments and the input.
  struct Job {
    std::vector<std::string> args;
    std::optional<std::string> input;
    StartedUstel started = {};
  };
  std::vector<Job> jobs;
  // The site folders are made while the list is built, before the first process starts, so that
  // this work does not spread the starts out.
  for (int i = 0; i < 12; ++i)
    jobs.push_back({{"register", "new" + std::to_string(i), f.site("s" + std::to_string(i))}, {}});
  for (int i = 0; i < 6; ++i) jobs.push_back({{"delete", "old" + std::to_string(i)}, "y\n"});
  // The same name with two different folders: whichever process wins, the folder kept tells which
  // one it was.
  jobs.push_back({{"register", "twice", f.site("first")}, {}});
  jobs.push_back({{"register", "twice", f.site("second")}, {}});
  // All processes are started before the first is waited for. Waiting inside this loop would run
  // them one after another and test nothing about simultaneous changes.
  for (Job& job : jobs) {
    RunOptions o;
    o.home = f.home.path.string();
    o.cwd = f.work.path;
    o.stdin_text = job.input;
    job.started = start_ustel(job.args, o);
  }

  std::map<std::string, std::string> reported;  // name -> path
  // Begins with the starting state and is then changed by each reported success, so at the end it
  // is what the registry must hold.
  for (const SiteEntry& e : before) reported[e.name] = e.path;
  int twice_registered = 0;
  for (Job& job : jobs) {
    RunResult r = finish_ustel(job.started);
    const std::string& name = job.args[1];
    SCOPED_TRACE(job.args[0] + " " + name);
    if (job.args[0] == "delete") {
      EXPECT_EQ(r.status, 0) << r.err;
      // Just the end is compared here, since the site and path shown before it are covered by the
      // other delete tests.
      EXPECT_TRUE(r.out.ends_with(PROMPT + "Removed '" + name + "'.\n")) << r.out;
      reported.erase(name);
    } else if (r.status == 0) {
      EXPECT_EQ(r.out, "Registered '" + name + "' " + ARROW + " " + job.args[2] + "\n");
      EXPECT_EQ(r.err, "");
      reported[name] = job.args[2];
      // Adds 1 when the comparison is true.
      twice_registered += name == "twice";
    } else {
      // A registration may fail for one reason here, the contested name; any other name in this
      // branch is a lost change.
      EXPECT_EQ(name, "twice") << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Error: 'twice' is already registered. Use 'ustel delete twice' to remove "
                "it first.\n");
    }
  }
  EXPECT_EQ(twice_registered, 1);

  // Compared as maps and not as text, because the order of the entries depends on which process
  // got there first.
  nlohmann::json registry = nlohmann::json::parse(f.registry_text());
  std::map<std::string, std::string> stored;
  for (const auto& [name, entry] : registry["sites"].items())
    stored[name] = entry["path"].get<std::string>();
  // With the 6 old entries gone, 13 are left: `new0` to `new11` and one `twice`.
  EXPECT_EQ(stored, reported);
}

// ---------------------------------------------------------------- colours

TEST(RegistryCommandColours, WarningsYellowSuccessGreenOnTerminal) {
  Fixture f;
  std::string old = f.site("old", "# ustel v0.3");
  RunOptions o;
  o.home = f.home.path.string();
  o.cwd = f.work.path;
  // Colours are expected with a terminal; the same messages in the other tests, run without one,
  // carry no colour codes.
  o.terminal = true;
  RunResult r = run_ustel({"register", "old", old}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // A terminal turns each "\n" into "\r\n".
  EXPECT_EQ(r.out,
            "\x1b[33mWarning: v0.3 \u2014 update available (CLI is v0.4.0)\x1b[0m\r\n"
            "\x1b[32mRegistered 'old' " +
                ARROW + " " + old + "\x1b[0m\r\n");
  // The options are used again, so the delete also runs on a terminal, with one invalid answer
  // before the confirmation.
  o.stdin_text = "what\ny\n";
  RunResult d = run_ustel({"delete", "old"}, o);
  EXPECT_EQ(d.status, 0) << d.err;
  std::string prompt = "\r\nRemove this registration? (Site files will not be deleted.) [y/N]: ";
  // The success line alone is coloured; the prompt and the invalid-answer message stay plain. The
  // colour is reset before the line break.
  EXPECT_EQ(d.out, "Site: old\r\nPath: " + old + "\r\n" + prompt + "Error: invalid input\r\n" +
                       prompt + "\x1b[32mRemoved 'old'.\x1b[0m\r\n");
}

// ---------------------------------------------------------------- view

TEST(ViewCommand, NoSites) {
  const std::string message = "No sites registered. Use 'ustel register <name> [path]'.\n";
  // No file, no entries, text that is not JSON, a byte order mark before otherwise good JSON, no
  // `sites` member, `sites` as a list, and a list at the top. Each counts as an empty registry,
  // not as an error.
  const std::vector<std::optional<std::string>> registries = {
      std::nullopt, "{\"sites\": {}}",
      "not json",   "\xEF\xBB\xBF{\"sites\": {\"a\": {\"path\": \"/a\"}}}",
      "{}",         "{\"sites\": []}",
      "[]",
  };
  for (const auto& text : registries) {
    SCOPED_TRACE(text.value_or("<absent>"));
    Fixture f;
    if (text) f.set_registry(*text);
    RunResult r = f.run({"view"});
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Viewing must neither create a missing file nor repair a damaged one.
    EXPECT_EQ(f.registry_text(), text.value_or("<absent>"));
  }
}

TEST(ViewCommand, ListsSitesSortedWithStatusAndAlignedColumns) {
  Fixture f;
  std::string cur = f.site("cur");
  std::string old = f.site("old", "# ustel v0.3");
  // The marker may stand after other text, as long as it is on the first line.
  std::string new_ = f.site("new", "title: x # ustel v1.0");
  std::string bad = f.site("bad", "# ustel v0.2");
  // Here the marker is on the second line, where it does not count, so the site is listed as
  // having none.
  std::string plain = f.site("plain", "sitename: no marker here", "# ustel v0.4\n");
  // This folder is not created; a registered site that has gone is still listed.
  std::string gone = (f.work / "gone").string();
  // The entries are out of order on purpose. `nopath` has a stored version of 0.4 but is listed
  // with `?`, and the others store none, so the version column comes from each site's config.yml
  // and not from the registry.
  f.set_registry(
      "{\"sites\": {"
      "\"zeta\": {\"path\": \"" +
      cur +
      "\"},"
      "\"caf\u00e9\": {\"path\": \"" +
      old +
      "\"},"
      "\"Zeta\": {\"path\": \"" +
      new_ +
      "\"},"
      "\"a-very-long-site-name-indeed\": {\"path\": \"" +
      bad +
      "\"},"
      "\"plain\": {\"path\": \"" +
      plain +
      "\"},"
      "\"gone\": {\"path\": \"" +
      gone +
      "\"},"
      "\"nopath\": {\"version\": \"0.4\"},"
      "\"\u00e9t\u00e9\": {\"path\": \"" +
      cur +
      "\"}"
      "}}");
  std::string rule;
  // The line character takes three bytes in UTF-8, so the rule is put together from strings and
  // not from a repeated `char`.
  for (int i = 0; i < 72; ++i) rule += "\u2500";
  RunResult r = f.run({"view"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Names sort by code value: `Zeta` before the lower-case names, `été` after `zeta`. The name
  // column is 20 characters and a space, counted in characters, so `café` gets 17 spaces like
  // `NAME`. A longer name is not cut and pushes its row to the right.
  EXPECT_EQ(r.out, "NAME                 VERSION      STATUS       PATH\n" + rule + "\n" +
                       "Zeta                 v1.0         site newer   " + new_ + "\n" +
                       "a-very-long-site-name-indeed v0.2         unsupported  " + bad + "\n" +
                       "caf\u00e9                 v0.3         outdated     " + old + "\n" +
                       "gone                 ?            no marker    " + gone + "\n" +
                       "nopath               ?            no marker    \n" +
                       "plain                ?            no marker    " + plain + "\n" +
                       "zeta                 v0.4         current      " + cur + "\n" +
                       "\u00e9t\u00e9                  v0.4         current      " + cur + "\n");
}

TEST(ViewCommand, DetailOfFullSite) {
  Fixture f;
  // Categories are shown as `en, en, fr`: the default code first, then the listed codes. The
  // repeated `en` stays, while the empty code and the entry without a code are left out.
  std::string site =
      f.site("blog", "# ustel v0.3",
             "sitename: My Blog\n"
             "navigation: 12\n"
             "categories-use: yes\n"
             "default-category:\n  code: en\n"
             "categories:\n  - code: en\n  - code: ''\n  - name: none\n  - code: fr\n");
  // The expected 8 equals the names below `pages/` that end in lower-case `.md`: `about.md`,
  // `about.fr.md`, `.hidden.md`, `x.md`, `folder.md`, `inner.md`, `.md` and `linked.md`. Entering
  // the link as well would count `x.md` twice and give 9.
  write_file(site, "pages/about.md", "");
  write_file(site, "pages/about.fr.md", "");
  write_file(site, "pages/.hidden.md", "");
  write_file(site, "pages/notes.MD", "");
  write_file(site, "pages/readme.txt", "");
  write_file(site, "pages/deep/er/x.md", "");
  write_file(site, "pages/folder.md/inner.md", "");  // the folder counts too
  write_file(site, "pages/.md", "");
  fs::create_directory_symlink(site + "/pages/deep",
                               site + "/pages/linked.md");  // counted, not entered
  write_file(site, "posts/2024/a.md", "");
  // Four entries give three items, `guides, ?, 7`: of the two without a code, one is shown as `?`
  // and the other left out. The number 7 is shown as text.
  write_file(site, "nav.yml",
             "sections:\n  - code: guides\n  - defaultname: No code\n  - just text\n  - code: 7\n");
  // The stored version differs from the marker in config.yml; the expected output has v0.3, the
  // one in the file.
  f.set_registry("{\"sites\": {\"blog\": {\"path\": \"" + site + "\", \"version\": \"0.4\"}}}");
  RunResult r = f.run({"view", "blog"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Site:        blog\n"
            "Path:        " +
                site +
                "\n"
                "Version:     v0.3 \u2014 update available (CLI is v0.4.0)\n"
                "Site name:   My Blog\n"
                "Navigation:  12\n"
                "Pages:       8\n"
                "Posts:       1\n"
                "Categories:  enabled \u2014 en, en, fr\n"
                "Sections:    guides, ?, 7\n");
}

TEST(ViewCommand, DetailOfRemovedOrEmptySite) {
  Fixture f;
  // `sitename:` has a null value while `navigation` is absent altogether; the two are shown
  // differently. The version is one that `register` refuses.
  std::string bare = f.site("bare", "# ustel v0.2", "sitename:\ncategories-use: no\n");
  std::string gone = (f.work / "gone").string();
  f.set_registry("{\"sites\": {\"gone\": {\"path\": \"" + gone + "\"}, \"bare\": {\"path\": \"" +
                 bare + "\"}}}");
  // The folder does not exist, yet the view succeeds with zero counts and placeholders.
  RunResult r = f.run({"view", "gone"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Site:        gone\n"
            "Path:        " +
                gone +
                "\n"
                "Version:     unknown (no version marker in config.yml)\n"
                "Site name:   (not set)\n"
                "Navigation:  (not set)\n"
                "Pages:       0\n"
                "Posts:       0\n"
                "Categories:  disabled\n"
                "Sections:    (none)\n");
  // An unsupported site is shown like any other; a present null is "None".
  RunResult b = f.run({"view", "bare"});
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out,
            "Site:        bare\n"
            "Path:        " +
                bare +
                "\n"
                "Version:     v0.2 \u2014 below minimum supported v0.3\n"
                "Site name:   None\n"
                "Navigation:  (not set)\n"
                "Pages:       0\n"
                "Posts:       0\n"
                "Categories:  disabled\n"
                "Sections:    (none)\n");
}

TEST(ViewCommand, DetailWithOddFiles) {
  // pages/ that is a file, a config.yml that is a sequence, nav.yml whose
  // sections is a mapping: nothing fails, nothing is shown.
  struct Case {
    // Goes below the marker line, so the version stays readable whatever this text does to the
    // YAML.
    std::string config_rest;
    std::string nav;
    std::string categories;
    std::string sections;
  };
  // The second case has a config.yml that does not parse and a nav.yml that is a sequence. In the
  // third, an error at the end of nav.yml loses the good sections before it, and with no codes to
  // list the categories line ends in a space. In the fourth, a null code is shown as `None` and an
  // empty one as nothing, hence `None, `.
  const std::vector<Case> cases = {
      {"- a\n- b\n", "sections:\n  code: x\n", "disabled", "(none)"},
      {"sitename: [\n", "- code: x\n", "disabled", "(none)"},
      {"categories-use: true\n", "sections: [{code: a}, {code: b}]\nbad: [\n", "enabled \u2014 ",
       "(none)"},
      {"categories-use: yes\ndefault-category: {code: fr_CA}\n",
       "sections: [{code: ~}, {code: ''}]\n", "enabled \u2014 fr_CA", "None, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_rest + c.nav);
    Fixture f;
    std::string site = f.site("s", "# ustel v0.4", c.config_rest);
    // A plain file takes the place of the folder, so the page count has to be 0 and not an error.
    write_file(site, "pages", "not a folder");
    write_file(site, "nav.yml", c.nav);
    f.set_registry("{\"sites\": {\"s\": {\"path\": \"" + site + "\"}}}");
    RunResult r = f.run({"view", "s"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string out = r.out;
    // Three lines are searched for instead of comparing the whole output, because the other lines
    // are not what these cases are about. The `\n` in each pattern makes sure that nothing follows
    // the value.
    EXPECT_NE(out.find("Pages:       0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Categories:  " + c.categories + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Sections:    " + c.sections + "\n"), std::string::npos) << out;
  }
}

TEST(ViewCommand, DetailFailures) {
  Fixture f;
  // The path is a number, so the entry exists but cannot be used; that must give a different
  // message from an unknown name.
  f.set_registry("{\"sites\": {\"blog\": {\"path\": 5}}}");
  RunResult missing = f.run({"view", "docs"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Site 'docs' not found.\n");
  EXPECT_EQ(missing.status, 1);
  RunResult broken = f.run({"view", "blog"});
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.status, 1);
  // Compares the beginning alone, which leaves the rest of the message free to change.
  EXPECT_EQ(broken.err.rfind("Error: Site 'blog' has no usable path in the registry", 0), 0u)
      << broken.err;
}

}  // namespace ustel::test
