// The manual page: made from the command table, rendered by groff without a
// warning, and the copy the build wrote is the same text.
#include "cli/man_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "support/test_support.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

bool have_groff() { return run_program("sh", {"-c", "command -v groff"}).status == 0; }

}  // namespace

TEST(ManPage, RendersWithoutWarningsAndNamesEveryCommandAndOption) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  write_file(dir.path, "ustel.1", man_page());
  std::string page = (dir / "ustel.1").string();

  RunResult check = run_program("groff", {"-man", "-ww", "-z", page});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");

  RunResult text =
      run_program("groff", {"-man", "-Tascii", "-P-cbou", page}, {.env = {{"LC_ALL", "C"}}});
  ASSERT_EQ(text.status, 0) << text.err;
  // Rendered text may be hyphenated or broken across lines; join it back.
  std::string flat;
  for (char c : text.out) {
    if (c == '\n' || c == ' ') {
      if (!flat.empty() && flat.back() != ' ') flat += ' ';
    } else {
      flat += c;
    }
  }
  for (const CommandDoc& c : cli_docs().commands) {
    EXPECT_NE(flat.find("ustel " + c.name + " [OPTIONS] " + c.usage_args), std::string::npos)
        << c.name;
    EXPECT_NE(flat.find(c.summary.substr(0, 20)), std::string::npos) << c.name;
    for (const OptionDoc& o : c.options) {
      std::string term = o.metavar.empty() ? o.flag : o.flag + " " + o.metavar;
      EXPECT_NE(flat.find(term), std::string::npos) << c.name << " " << term;
    }
  }
  for (const char* expected :
       {"--version", "EXIT STATUS", "ENVIRONMENT", "NO_COLOR", "HOME", "https_proxy",
        "$HOME/.config/ustel/sites.json", "EXAMPLES", "ustel build --strict --path ."})
    EXPECT_NE(flat.find(expected), std::string::npos) << expected;
  EXPECT_EQ(flat.find("__complete"), std::string::npos);
}

TEST(ManPage, BuildWritesTheSamePage) {
  fs::path built = fs::path(USTEL_BINARY).parent_path() / "ustel.1";
  ASSERT_TRUE(fs::exists(built));
  EXPECT_EQ(read_file(built), man_page());
  EXPECT_TRUE(fs::exists(fs::path(USTEL_BINARY).parent_path() / "ustel.1.gz"));
}

TEST(ManPage, EscapesWhatRoffWouldRead) {
  std::string page = man_page();
  // Dashes of options are minus signs, and the dash of the tagline a glyph.
  EXPECT_NE(page.find("\\-\\-path"), std::string::npos);
  EXPECT_NE(page.find("fetch\\-deps"), std::string::npos);
  EXPECT_NE(page.find("\\(em"), std::string::npos);
  EXPECT_TRUE(std::all_of(page.begin(), page.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

}  // namespace ustel::test
