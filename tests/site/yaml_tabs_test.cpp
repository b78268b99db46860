// Tabs may stand only inside quoted scalars, in a block scalar's content
// after its indentation, and in comments; LibYAML accepts them in several
// other places, which the reader refuses.
#include <gtest/gtest.h>

#include "site/yaml_reader.h"
#include "site/yaml_test_support.h"

namespace ustel::test {
namespace {

const char* const REFUSED =
    "error: found a tab character outside a quoted scalar, a block "
    "scalar's content and a comment";

struct Case {
  const char* text;
  const char* expected;
};

TEST(YamlTabs, AcceptedInQuotedScalarsBlockContentAndComments) {
  const Case cases[] = {
      {"a: 'x\ty'", "{text \"a\": text \"x\ty\"}"},
      {"a: \"x\ty\"", "{text \"a\": text \"x\ty\"}"},
      {"a: \"\t\"", "{text \"a\": text \"\t\"}"},
      {"'\tk': v", "{text \"\tk\": text \"v\"}"},
      {"a: \"x\n\ty\"", "{text \"a\": text \"x y\"}"},
      {"a: 'x\n \t y'", "{text \"a\": text \"x y\"}"},
      {"a: |\n  x\ty\n", "{text \"a\": text \"x\ty\n\"}"},
      {"a: >\n  x\ty\n", "{text \"a\": text \"x\ty\n\"}"},
      // A line of the block holding only a tab after the indentation.
      {"a: |\n  x\n  \t\n  y\n", "{text \"a\": text \"x\n\t\ny\n\"}"},
      {"a: |-\n  x\n  \t\n", "{text \"a\": text \"x\n\t\"}"},
      // The first line sets the indentation; the tab after it is content.
      {"a: |\n  \tx\n  y\n", "{text \"a\": text \"\tx\ny\n\"}"},
      {"- |\n \tx\n", "[text \"\tx\n\"]"},
      {"a: |\n\n  \t\n  x\n", "{text \"a\": text \"\n\t\nx\n\"}"},
      {"a: |2\n  \tx\n", "{text \"a\": text \"\tx\n\"}"},
      {"a: b # c\td", "{text \"a\": text \"b\"}"},
      {"# \tc\na: 1", "{text \"a\": int 1}"},
      {"a: b\n#\t\n", "{text \"a\": text \"b\"}"},
      {"a: |  # c\td\n  x\n", "{text \"a\": text \"x\n\"}"},
      {"[a, # c\td\n b]", "[text \"a\", text \"b\"]"},
      {"a: 'x' #\t", "{text \"a\": text \"x\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_read(c.text), c.expected) << "document: " << c.text;
}

// In a folded scalar a line that starts with a tab after the indentation is
// more indented: the line breaks around it are kept, not folded into spaces.
TEST(YamlTabs, FoldedScalarsKeepBreaksAroundTabLedLines) {
  const Case cases[] = {
      {"k: >\n  \tA\n  B\n", "{text \"k\": text \"\tA\nB\n\"}"},
      {"k: >-\n  \tA\n  B\n", "{text \"k\": text \"\tA\nB\"}"},
      {"k: >+\n  \tA\n  B\n\n", "{text \"k\": text \"\tA\nB\n\n\"}"},
      {"k: >2\n  \tA\n  B\n", "{text \"k\": text \"\tA\nB\n\"}"},
      {"k: >-2\n   \tA\n   B\n", "{text \"k\": text \" \tA\n B\"}"},
      {"k: >  # 2 in a comment\n  \tA\n  B\n", "{text \"k\": text \"\tA\nB\n\"}"},
      // several tab-led lines; one after the first line
      {"k: >\n  \tA\n  \tB\n  C\n", "{text \"k\": text \"\tA\n\tB\nC\n\"}"},
      {"k: >\n  A\n  \tB\n", "{text \"k\": text \"A\n\tB\n\"}"},
      {"k: >\n  A\n  B\n  \tC\n", "{text \"k\": text \"A B\n\tC\n\"}"},
      // empty lines after it are all kept; a line with more spaces keeps its break
      {"k: >\n  \tA\n\n  B\n", "{text \"k\": text \"\tA\n\nB\n\"}"},
      {"k: >\n  \tA\n\n\n  B\n", "{text \"k\": text \"\tA\n\n\nB\n\"}"},
      {"k: >\n  \tA\n   B\n", "{text \"k\": text \"\tA\n B\n\"}"},
      {"k: >\n\n  \tA\n  B\n  C\n", "{text \"k\": text \"\n\tA\nB C\n\"}"},
      {"k: >\n  \tA B\n  C D\n  E\n", "{text \"k\": text \"\tA B\nC D E\n\"}"},
      {"k: >\n  \tA\r\n  B\r\n", "{text \"k\": text \"\tA\nB\n\"}"},
      // tab-led last line, and the only line
      {"k: >-\n  \tA\n  B\n  \tC", "{text \"k\": text \"\tA\nB\n\tC\"}"},
      {"k: >\n  \tA\nx: 1\n", "{text \"k\": text \"\tA\n\", text \"x\": int 1}"},
      {"- >\n \tA\n B\n", "[text \"\tA\nB\n\"]"},
      // line breaks LibYAML reads (U+2028) before the first line
      {"k: >+\n \xe2\x80\xa8  \tG\n", "{text \"k\": text \"\xe2\x80\xa8\tG\n\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_read(c.text), c.expected) << "document: " << c.text;
}

TEST(YamlTabs, RefusedEverywhereElse) {
  const char* const cases[] = {
      // as or within indentation, and on blank lines outside block scalars
      "\ta: 1",
      "a:\n\tb: 1",
      "a:\n  b: 1\n\t\n",
      "\t# c\na: 1",
      "a: 1\n\t\nb: 2",
      "a: 1\n \t\nb: 2",
      "a: b\n\tc",
      // after a key's colon or a sequence's hyphen
      "a:\tb",
      "a: \tb",
      "a:\t\n  b: 1",
      "-\tx",
      "- \tx",
      "? a\n:\tb",
      // between the words of a plain scalar
      "a: b\tc",
      "a: b \tc",
      // after a value, before the line end or a comment
      "a: b\t",
      "a: 'b'\t",
      "a: \"b\" \t",
      "a: b\t# c",
      "a: [1]\t",
      "a: *x\t",
      // between the items of bracketed collections
      "[a,\tb]",
      "[a\t, b]",
      "[\ta]",
      "[a]\t",
      "[a,\n\tb]",
      "{a: 1,\tb: 2}",
      "{a:\t1}",
      // in a block scalar's header
      "a: |\t\n  x",
      "a: |\t# c\n  x",
      // around other tokens
      "---\tx",
      "a: !!str\tx",
      "a: &x\tb",
      "a\t: b",
      "%YAML\t1.1\n--- a",
  };
  for (const char* text : cases) EXPECT_EQ(show_read(text), REFUSED) << "document: " << text;
  // Places where LibYAML stops at the tab itself.
  for (const char* text : {"a: |\n  x\n \ty\n", "a: |\n  x\n\t\n", "- a\n\t- b", "--- x\n...\t"})
    EXPECT_EQ(show_read(text), REFUSED) << "document: " << text;
  // Not a tab problem: the tab is fine, the escape is not.
  EXPECT_EQ(show_read("a: \"x\ty\\q\""), "error: while parsing a quoted scalar");
}

TEST(YamlTabs, ManyBlockScalarsStartingWithATab) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + ": |\n  \tcode\n";
  YamlResult r = read_yaml(text);
  ASSERT_TRUE(std::holds_alternative<Value>(r));
  const Mapping* m = as_mapping(std::get<Value>(r));
  ASSERT_EQ(m->items.size(), 200u);
  EXPECT_EQ(show_value(m->items[199].second), "text \"\tcode\n\"");
}

TEST(YamlTabs, TagsAndBlockIndicatorsEndAtWhiteSpace) {
  EXPECT_EQ(show_read("[!!str, a]"), "error: found a tag not followed by a space or a line end");
  EXPECT_EQ(show_read("{a: !!str, b: 1}"),
            "error: found a tag not followed by a space or a line end");
  EXPECT_EQ(show_read("[!!str , a]"), "[text \"\", text \"a\"]");
  EXPECT_EQ(show_read("%YAML 1.1#c\n--- 1"),
            "error: found a directive not followed by a space or a line end");
  EXPECT_EQ(show_read("%YAML 1.1 #c\n--- 1"), "int 1");
  EXPECT_EQ(show_read("a: !!str\n"), "{text \"a\": text \"\"}");
  EXPECT_EQ(
      show_read("a: |#c\n  x\n"),
      "error: found a comment right after a block scalar's indicators; put a space before it");
  EXPECT_EQ(
      show_read("a: >-#c\n  x\n"),
      "error: found a comment right after a block scalar's indicators; put a space before it");
  EXPECT_EQ(show_read("a: |- #c\n  x\n"), "{text \"a\": text \"x\"}");
  EXPECT_EQ(show_read("a: x|#c\n"), "{text \"a\": text \"x|#c\"}");
}

}  // namespace
}  // namespace ustel::test
