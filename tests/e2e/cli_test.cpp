// The command line as a user meets it: help, usage errors, the version flag
// and the failure convention, through the real binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace ustel::test {
namespace {

// The tests run the ustel binary with chosen arguments and compare exit status and streams with
// literal text, so a change to the wording, wrapping or alignment that the program prints has to
// be made here as well. Output that was asked for, by --help or --version, goes to stdout with
// status 0; a command line that cannot be accepted gives status 2 and explains itself on stderr.
// The constant below is the group's help, shared by two runs that expect the same text on
// different streams. Larger sets of cases sit in tables, and a failed EXPECT does not keep the
// later cases from running.
const char* const GROUP_HELP =
    "Usage: ustel [OPTIONS] COMMAND [ARGS]...\n"
    "\n"
    "  Ustel — the companion command line of the Ustel site system.\n"
    "\n"
    "  Manage and build Ustel sites locally or in CI/CD pipelines.\n"
    "\n"
    "Options:\n"
    "  --version  Show version and exit.\n"
    "  --help     Show this message and exit.\n"
    "\n"
    "Commands:\n"
    "  register    Register a site by NAME at PATH (default: current directory).\n"
    "  delete      Remove a registered site. Does not delete any files.\n"
    "  view        List all registered sites, or show details for NAME.\n"
    "  build       Build nav.yml and search.json for a site.\n"
    "  serve       Preview a site locally, rebuilt and reloaded on every save.\n"
    "  new         Create a page or post with a front matter to fill in.\n"
    "  fetch-deps  Download external JS/CSS dependencies and patch index.html for offline use.\n";

TEST(CommandLine, GroupHelp) {
  RunResult help = run_ustel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, GROUP_HELP);
  EXPECT_EQ(help.err, "");

  // No command at all counts as a usage error, hence status 2 and stderr, yet it prints the whole
  // help instead of the short Usage, Try and Error lines that UsageErrors expects.
  RunResult bare = run_ustel({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, GROUP_HELP);
}

// Layout counts too, since the full stdout is compared. In each text the option descriptions start
// two columns after the longest option: for build that is "--path PATH", so 2 + 11 + 2 = 15
// columns, and wrapped lines are indented by the same 15. A new longest option means aligning the
// whole block again.
TEST(CommandLine, CommandHelpTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"build",
       "Usage: ustel build [OPTIONS] [NAME]\n\n"
       "  Build nav.yml and search.json for a site.\n\n"
       "  Examples:\n"
       "    ustel build mysite          # registered site by name\n"
       "    ustel build --path ./site   # explicit path (no registry needed)\n"
       "    ustel build                 # uses current directory (ideal for GitHub Actions)\n\n"
       "Options:\n"
       "  --path PATH  Path to site root. Overrides NAME and current directory. Use\n"
       "               this in CI/CD.\n"
       "  --strict     Exit with status 1 when the build printed any warning.\n"
       "  --help       Show this message and exit.\n"},
      {"register",
       "Usage: ustel register [OPTIONS] NAME [PATH]\n\n"
       "  Register a site by NAME at PATH (default: current directory).\n\n"
       "  If no ustel site is found at the target path, the starter template is\n"
       "  downloaded from GitHub automatically, or with --offline copied from the one\n"
       "  installed with ustel.\n\n"
       "Options:\n"
       "  --offline  Copy the installed starter template instead of downloading it.\n"
       "  --help     Show this message and exit.\n"},
      {"delete",
       "Usage: ustel delete [OPTIONS] NAME\n\n"
       "  Remove a registered site. Does not delete any files.\n\n"
       "Options:\n"
       "  --yes   Confirm without asking (for scripts).\n"
       "  --help  Show this message and exit.\n"},
      {"view",
       "Usage: ustel view [OPTIONS] [NAME]\n\n"
       "  List all registered sites, or show details for NAME.\n\n"
       "Options:\n"
       "  --help  Show this message and exit.\n"},
      {"fetch-deps",
       "Usage: ustel fetch-deps [OPTIONS] [NAME]\n\n"
       "  Download external JS/CSS dependencies and patch index.html for offline use.\n\n"
       "  With --offline the scripts and stylesheets are copied from those installed\n"
       "  with ustel, checked against the same digests; the theme's web fonts keep\n"
       "  loading from the network.\n\n"
       "Options:\n"
       "  --path PATH  Explicit site path (no registry lookup).\n"
       "  --offline    Copy the files installed with ustel instead of downloading\n"
       "               them.\n"
       "  --help       Show this message and exit.\n"},
      {"serve",
       "Usage: ustel serve [OPTIONS] [NAME]\n\n"
       "  Preview a site locally, rebuilt and reloaded on every save.\n\n"
       "  Examples:\n"
       "    ustel serve mysite              # registered site by name\n"
       "    ustel serve --path ./site       # explicit path\n"
       "    ustel serve --port 8080         # another port\n\n"
       "Options:\n"
       "  --path PATH        Path to site root. Overrides NAME and current directory.\n"
       "  --host HOST        Address to listen on (default: 127.0.0.1).\n"
       "  --allow-host NAME  Also answer requests for this host name (repeatable;\n"
       "                     localhost, *.localhost and IP addresses are always\n"
       "                     answered).\n"
       "  --port PORT        Port to listen on (default: 8000).\n"
       "  --strict           Exit with status 1 when the first build printed any\n"
       "                     warning.\n"
       "  --poll             Look for changes every half second instead of waiting for\n"
       "                     the system to report them (for network shares and other\n"
       "                     file systems that do not).\n"
       "  --help             Show this message and exit.\n"},
  };
  // Of these commands, register and delete require NAME; without both it and --help they end with
  // status 2, as UsageErrors expects.
  for (const auto& [command, text] : cases) {
    // Help wins even where a required argument is missing.
    RunResult r = run_ustel({command, "--help"});
    // The command is added to the message because the failing line alone would not tell which
    // entry it was.
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out, text) << command;
    EXPECT_EQ(r.err, "") << command;
  }
}

// The usage line shows which level rejected the arguments: the group's while no known command has
// been reached, the command's own from then on. That is why "--bogus build" expects the group's
// line and "build --bogus" the one of build.
TEST(CommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    // The whole of stderr, not a fragment of it.
    const char* err;
  };
  // Some cases depend on how arguments are consumed. "build a b" takes a as the optional NAME, so
  // the error names b. In "serve --host h --port" the h belongs to --host, which leaves --port
  // without a value. "--strict=yes" fails because a flag takes none, and "build --version" because
  // that option belongs to the group, not to build.
  const Case cases[] = {
      {{"bogus"},
       "Usage: ustel [OPTIONS] COMMAND [ARGS]...\nTry 'ustel --help' for help.\n\n"
       "Error: No such command 'bogus'.\n"},
      {{"--bogus", "build"},
       "Usage: ustel [OPTIONS] COMMAND [ARGS]...\nTry 'ustel --help' for help.\n\n"
       "Error: No such option: --bogus\n"},
      {{"-h"},
       "Usage: ustel [OPTIONS] COMMAND [ARGS]...\nTry 'ustel --help' for help.\n\n"
       "Error: No such option: -h\n"},
      {{"build", "--bogus"},
       "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
       "Error: No such option: --bogus\n"},
      {{"build", "--version"},
       "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
       "Error: No such option: --version\n"},
      {{"build", "a", "b"},
       "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
       "Error: Got unexpected extra argument (b)\n"},
      {{"build", "--path"},
       "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
       "Error: Option '--path' requires an argument.\n"},
      {{"build", "--strict=yes"},
       "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
       "Error: Option '--strict' does not take a value.\n"},
      {{"serve", "--host", "h", "--port"},
       "Usage: ustel serve [OPTIONS] [NAME]\nTry 'ustel serve --help' for help.\n\n"
       "Error: Option '--port' requires an argument.\n"},
      {{"register"},
       "Usage: ustel register [OPTIONS] NAME [PATH]\nTry 'ustel register --help' for help.\n\n"
       "Error: Missing argument 'NAME'.\n"},
      {{"delete"},
       "Usage: ustel delete [OPTIONS] NAME\nTry 'ustel delete --help' for help.\n\n"
       "Error: Missing argument 'NAME'.\n"},
      {{"view", "a", "b"},
       "Usage: ustel view [OPTIONS] [NAME]\nTry 'ustel view --help' for help.\n\n"
       "Error: Got unexpected extra argument (b)\n"},
  };
  TempDir home;
  for (const auto& c : cases) {
    // Only home is set; the other run options keep their defaults.
    RunResult r = run_ustel(c.args, {.home = home.path.string()});
    // The expected error serves as the label of the case here; the comparison of stderr below
    // prints it anyway.
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// The path is checked as part of the command line, so the result is status 2 with the usage of
// build, not the status 1 of a build that fails on its configuration.
TEST(CommandLine, UnreadablePathArgumentIsAUsageError) {
  TempDir dir(Reach::unprivileged_user);
  std::filesystem::create_directory(dir / "locked");
  // Permission bits do not hold root back, so the run below must be unprivileged for the folder to
  // count as unreadable. Its parent stays reachable, as otherwise the path could not even be
  // looked up.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  std::string locked = (dir / "locked").string();
  RunResult r = run_ustel({"build", "--path", locked}, {.cwd = dir.path, .unprivileged = true});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Usage: ustel build [OPTIONS] [NAME]\nTry 'ustel build --help' for help.\n\n"
                   "Error: Invalid value for '--path': Path '" + locked + "' is not readable.\n");
}

// What follows --version must have no effect: not a valid build, not an unknown command that would
// give status 2 by itself, and not --help.
TEST(CommandLine, VersionIsEagerAndEndsTheRun) {
  TempDir dir;
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it are then converted to the same vector type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "build", "--path", dir.path.string()},
        {"--version", "nosuchcommand"}, {"--version", "--help"}}) {
    RunResult r = run_ustel(args);
    EXPECT_EQ(r.status, 0);
    // Only the first line is compared, with its line break. Output without any line break fails as
    // well: find gives npos, adding 1 wraps to 0, and the empty substring does not match.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "ustel v0.4.0 (released 17 May 2026)\n");
    EXPECT_EQ(r.err, "");
  }
  // Nothing was built.
  EXPECT_FALSE(std::filesystem::exists(dir / "nav.yml"));
}

}  // namespace
}  // namespace ustel::test
