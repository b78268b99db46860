// Console output: colours, escape stripping, the warning count and a closed
// pipe.
#include "util/console.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel {
namespace {

TEST(Console, ColourCodesAndStripping) {
  EXPECT_EQ(coloured("Done", Colour::green), "\x1b[32mDone\x1b[0m");
  EXPECT_EQ(coloured("a\nb", Colour::yellow), "\x1b[33ma\nb\x1b[0m");
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[1;36mbold\x1b[m", "bold"},
      {"move\x1b[2Aup\x1b[K", "moveup"},
      {"title\x1b]0;owned\x07 end", "title end"},
      {"clip\x1b]52;c;aGk=\x1b\\ end", "clip end"},
      {"esc\x1b"
       "c reset",
       "esc reset"},
      {"trailing\x1b", "trailing"},
      {"plain text", "plain text"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_escapes(in), out) << out;
}

// What --strict counts: each message starting with "Warning: ", coloured or
// not, once however many lines it has.
TEST(Console, CountsWarnings) {
  testing::internal::CaptureStdout();
  size_t before = warning_count();
  print_line("Warning: one");
  print_line("Warning: two\n  Referenced in: x", Colour::yellow);
  print_line("  Warning: indented is a stage line");
  print_line("warning: lower case");
  print_line("Error: Warning: not at the start");
  print_text("Warning: a prompt is not a line");
  size_t after = warning_count();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(after - before, 2u);
}

// Many lines at once: the same bytes and the same count as one at a time,
// also when they fill several writes.
TEST(Console, PrintLinesAsPrintLine) {
  std::vector<std::string> texts = {"Warning: a\n  Referenced in: x", "  stage line", ""};
  for (int i = 0; i < 3000; ++i) texts.push_back("Warning: asset not found: " + std::to_string(i));
  testing::internal::CaptureStdout();
  size_t before = warning_count();
  for (const std::string& text : texts) print_line(text, Colour::yellow);
  size_t one_by_one = warning_count() - before;
  std::string expected = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  before = warning_count();
  print_lines(texts, Colour::yellow);
  EXPECT_EQ(warning_count() - before, one_by_one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(one_by_one, 3001u);
}

TEST(Console, ClosedPipeEndsQuietlyWithStatusOne) {
  test::RunResult r = test::run_ustel({"--help"}, {.closed_stdout = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ustel
