// The site table on a terminal: colours around the status word only, and the
// padding outside them so the path column lines up with the header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "support/test_support.h"
#include "util/console.h"

namespace ustel::test {

namespace {

// Captures what view prints with the terminal flag set as asked, then sets the flag to false so
// that later tests get plain output.
std::string view_output(const std::string& name, bool terminal) {
  set_stdout_is_terminal(terminal);
  testing::internal::CaptureStdout();
  view(name);
  std::string out = testing::internal::GetCapturedStdout();
  set_stdout_is_terminal(false);
  return out;
}

}  // namespace

TEST(ViewTable, StatusColoursOnTerminal) {
  TempDir home, work;
  ScopedHome scoped(home.path);
  struct Case {
    std::string name;
    std::optional<std::string> first_line;  // nullopt: no config.yml
    std::string cells;                      // version and status cells as printed
  };
  // The version cell is 12 wide plus a space. The status cell is padded to 12 visible characters,
  // not counting the escapes: current has 7 letters and gets 5 spaces, unsupported has 11 and gets
  // 1.
  const std::vector<Case> cases = {
      {"a", "# ustel v0.4", "v0.4         \x1b[32mcurrent\x1b[0m     "},
      {"b", "# ustel v0.3", "v0.3         \x1b[33moutdated\x1b[0m    "},
      {"c", "# ustel v0.5", "v0.5         \x1b[36msite newer\x1b[0m  "},
      {"d", "# ustel v0.2", "v0.2         \x1b[31munsupported\x1b[0m "},
      {"e", std::nullopt, "?            \x1b[31mno marker\x1b[0m   "},
  };
  std::string registry = "{\"sites\": {";
  std::string expected = "NAME                 VERSION      STATUS       PATH\n";
  // Appended in a loop because the line character takes several bytes in UTF-8 and cannot be
  // repeated as a single char.
  for (int i = 0; i < 72; ++i) expected += "\u2500";
  expected += "\n";
  for (const Case& c : cases) {
    std::string path = (work / c.name).string();
    if (c.first_line) write_file(work.path, c.name + "/config.yml", *c.first_line + "\n");
    // The entries hold no version, so the versions shown must come from each site's config.yml.
    registry +=
        std::string(c.name == "a" ? "" : ", ") + "\"" + c.name + "\": {\"path\": \"" + path + "\"}";
    // A one-letter name and 20 spaces fill the 21 columns before VERSION.
    expected += c.name + std::string(20, ' ') + c.cells + " " + path + "\n";
  }
  write_file(home.path, ".config/ustel/sites.json", registry + "}}");

  EXPECT_EQ(view_output("", true), expected);
  EXPECT_EQ(view_output("", false), strip_escapes(expected));
}

TEST(ViewTable, DetailHasNoColour) {
  TempDir home, work;
  ScopedHome scoped(home.path);
  write_file(work.path, "config.yml", "# ustel v0.2\n");
  write_file(home.path, ".config/ustel/sites.json",
             "{\"sites\": {\"s\": {\"path\": \"" + work.path.string() + "\"}}}");
  // An unsupported version on a terminal would be red in the table, so finding no escape here
  // means something.
  std::string out = view_output("s", true);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("Version:     v0.2 \u2014 below minimum supported v0.3\n"), std::string::npos)
      << out;
}

}  // namespace ustel::test
