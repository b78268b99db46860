// Tabs may stand only inside quoted scalars, in a block scalar's content
// after its indentation, and in comments; LibYAML accepts them in several
// other places, which the reader refuses.
#include <gtest/gtest.h>

#include "site/yaml_reader.h"
#include "site/yaml_test_support.h"

namespace ustel::test {
namespace {

const char* const REFUSED = "error: found a tab character outside a quoted scalar, a block "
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

TEST(YamlTabs, RefusedEverywhereElse) {
  const char* const cases[] = {
      // as or within indentation, and on blank lines outside block scalars
      "\ta: 1", "a:\n\tb: 1", "a:\n  b: 1\n\t\n", "\t# c\na: 1", "a: 1\n\t\nb: 2", "a: 1\n \t\nb: 2",
      "a: b\n\tc",
      // after a key's colon or a sequence's hyphen
      "a:\tb", "a: \tb", "a:\t\n  b: 1", "-\tx", "- \tx", "? a\n:\tb",
      // between the words of a plain scalar
      "a: b\tc", "a: b \tc",
      // after a value, before the line end or a comment
      "a: b\t", "a: 'b'\t", "a: \"b\" \t", "a: b\t# c", "a: [1]\t", "a: *x\t",
      // between the items of bracketed collections
      "[a,\tb]", "[a\t, b]", "[\ta]", "[a]\t", "[a,\n\tb]", "{a: 1,\tb: 2}", "{a:\t1}",
      // in a block scalar's header
      "a: |\t\n  x", "a: |\t# c\n  x",
      // around other tokens
      "---\tx", "a: !!str\tx", "a: &x\tb", "a\t: b", "%YAML\t1.1\n--- a",
  };
  for (const char* text : cases)
    EXPECT_EQ(show_read(text), REFUSED) << "document: " << text;
  // Places where LibYAML stops at the tab itself.
  for (const char* text : {"a: |\n  x\n \ty\n", "a: |\n  x\n\t\n", "- a\n\t- b", "--- x\n...\t"})
    EXPECT_EQ(show_read(text), REFUSED) << "document: " << text;
  // Not a tab problem: the tab is fine, the escape is not.
  EXPECT_EQ(show_read("a: \"x\ty\\q\""), "error: while parsing a quoted scalar");
}

TEST(YamlTabs, TagsAndBlockIndicatorsEndAtWhiteSpace) {
  EXPECT_EQ(show_read("[!!str, a]"), "error: found a tag not followed by a space or a line end");
  EXPECT_EQ(show_read("{a: !!str, b: 1}"),
            "error: found a tag not followed by a space or a line end");
  EXPECT_EQ(show_read("[!!str , a]"), "[text \"\", text \"a\"]");
  EXPECT_EQ(show_read("a: !!str\n"), "{text \"a\": text \"\"}");
  EXPECT_EQ(show_read("a: |#c\n  x\n"),
            "error: found a comment right after a block scalar's indicators; put a space before it");
  EXPECT_EQ(show_read("a: >-#c\n  x\n"),
            "error: found a comment right after a block scalar's indicators; put a space before it");
  EXPECT_EQ(show_read("a: |- #c\n  x\n"), "{text \"a\": text \"x\"}");
  EXPECT_EQ(show_read("a: x|#c\n"), "{text \"a\": text \"x|#c\"}");
}

}  // namespace
}  // namespace ustel::test
