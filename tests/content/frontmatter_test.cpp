#include "content/frontmatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "content/frontmatter_block.h"
#include "site/display.h"
#include "support/test_support.h"

namespace ustel {
namespace {

const std::string BOM = "\xEF\xBB\xBF";

struct BlockCase {
  std::string text;
  std::optional<std::string> metadata;  // nullopt: no block
  std::string body;                     // the body when there is a block
};

TEST(FrontMatterBlock, FencesWhitespaceAndLazyMetadata) {
  const BlockCase cases[] = {
      {"---\ntitle: x\n---\nBody", "title: x", "Body"},
      {"---\n---\nBody", std::nullopt, ""},
      {"---\n\n---\nBody", "", "Body"},
      {"---\ntitle: x\n---", std::nullopt, ""},
      {"---\ntitle: x\n---\n\n\n  Body", "title: x", "  Body"},
      {"--- \t\ntitle: x\n--- \nBody", "title: x", "Body"},
      {"---\ntitle: x\n----\nmore\n---\nBody", "title: x\n----\nmore", "Body"},
      {BOM + "---\ntitle: x\n---\nBody", std::nullopt, ""},
      {" ---\ntitle: x\n---\nBody", std::nullopt, ""},
      {"---\n\n---\ntitle: A\n---\nBody", "---\ntitle: A", "Body"},
      {"---\ntitle: x\n--- x\n---\nBody", "title: x\n--- x", "Body"},
      {"---\ntitle: a\tb\n---\nBody", "title: a\tb", "Body"},
      // The lazy metadata stops at the first closing fence.
      {"---\na: 1\n---\nmid\n---\nend", "a: 1", "mid\n---\nend"},
      // A blank line of spaces after the opening fence: the earlier start wins
      // when only it is followed by a closing fence.
      {"---\n \n---\nBody", " ", "Body"},
      {"---\n\n\nx: 1\n---\nBody", "x: 1", "Body"},
      {"---\nx: 1\n---\n \t\n\nBody\n", "x: 1", "Body\n"},
      {"---\nx: 1\n---\n  Body", "x: 1", "  Body"},
      {"---\nx: 1\n---\n", "x: 1", ""},
      {"---", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"--x\n---\n", std::nullopt, ""},
      // Unicode whitespace counts in the runs but is never a line feed.
      {"---\u2028\ntitle: x\n---\u00A0\n\u3000\nBody", "title: x", "Body"},
      {"---\u2028title: x\n---\nBody", std::nullopt, ""},
      {"---\ntitle: x\n---\u2028Body\n---\nEnd", "title: x\n---\u2028Body", "End"},
      {"---\ntitle: x\n---\u0085\u2029\u1680\u2000\u200A\u202F\u205F\x1C\v\f\nBody", "title: x",
       "Body"},
      {"---\ntitle: x\n---\u200B\nBody", std::nullopt, ""},  // a zero-width space is no whitespace
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<FrontMatterBlock> block = find_frontmatter_block(c.text);
    ASSERT_EQ(block.has_value(), c.metadata.has_value());
    if (!block) continue;
    EXPECT_EQ(std::string(block->metadata), *c.metadata);
    EXPECT_EQ(c.text.substr(block->body_start), c.body);
  }
}

TEST(FrontMatterBlock, ManyBlankLinesAfterOpeningFenceStayLinear) {
  // A long opening run with no closing fence must not rescan the text once
  // per line feed.
  std::string text = "---" + std::string(200000, '\n') + std::string(200000, 'x');
  EXPECT_FALSE(find_frontmatter_block(text).has_value());
}

struct SplitCase {
  std::string text;
  std::string title;  // display text of title, "" when there is none
  std::string body;
};

TEST(FrontMatter, SplitsMetadataAndBody) {
  const SplitCase cases[] = {
      {"---\ntitle: x\n---\nBody", "x", "Body"},
      {"---\n---\nBody", "", "---\n---\nBody"},
      {"---\n\n---\nBody", "", "Body"},
      {"---\ntitle: x\n---", "", "---\ntitle: x\n---"},
      {"---\ntitle: x\n---\n\n\n  Body", "x", "  Body"},
      {"--- \t\ntitle: x\n--- \nBody", "x", "Body"},
      {"---\ntitle: x\n----\nmore\n---\nBody", "", "Body"},
      {BOM + "---\ntitle: x\n---\nBody", "", BOM + "---\ntitle: x\n---\nBody"},
      {"---\ntitle: [unclosed\n---\nBody", "", "Body"},
      {"---\n\n---\ntitle: A\n---\nBody", "A", "Body"},
      {"---\ntitle: x\n--- x\n---\nBody", "", "Body"},
      {"---\ntitle: a\tb\n---\nBody", "", "Body"},
      {"---\ndate: 2024-02-30\n---\nBody", "", "Body"},
      {"No front matter\n", "", "No front matter\n"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    FrontMatter fm = split_frontmatter(c.text);
    const Mapping* m = as_mapping(fm.metadata);
    ASSERT_NE(m, nullptr);
    const Value* title = find_member(*m, "title");
    EXPECT_EQ(title ? display_text(*title) : "", c.title);
    if (c.title.empty()) {
      EXPECT_TRUE(m->items.empty());
    }
    EXPECT_EQ(fm.body, c.body);
  }
}

TEST(FrontMatter, BlockThatIsNotAMappingGivesNoMetadata) {
  for (std::string text :
       {"---\n- a\n- b\n---\nBody", "---\njust text\n---\nBody", "---\n~\n---\nBody"}) {
    SCOPED_TRACE(text);
    FrontMatter fm = split_frontmatter(text);
    ASSERT_NE(as_mapping(fm.metadata), nullptr);
    EXPECT_TRUE(as_mapping(fm.metadata)->items.empty());
    EXPECT_EQ(fm.body, "Body");
  }
}

// Why a block gives no metadata, with YAML error positions in the file's own
// lines; usable and empty blocks are no problem.
TEST(FrontMatter, BlockProblemsNameTheFileLine) {
  struct Case {
    std::string text;
    std::optional<std::string> problem_start;  // nullopt: no problem
  };
  const std::vector<Case> cases = {
      {"---\ntitle: x\n---\nBody", std::nullopt},
      {"---\n\n---\nBody", std::nullopt},
      {"---\n[]\n---\nBody", std::nullopt},  // an empty value counts as no metadata
      {"---\ntitle: [\n---\n", "while parsing a flow node\n  in line 2, column 9:"},
      {"---\n\n\nsort: 1\ntitle: \"x\n---\n", "while scanning a quoted scalar\n  in line 5,"},
      {"---\n- a\n---\n", "a list where a mapping of keys was expected"},
      {"---\ntitle\n---\n", "a single value where a mapping of keys was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<FrontMatterBlock> block = find_frontmatter_block(c.text);
    ASSERT_TRUE(block);
    FrontMatterReading reading = read_block_metadata(c.text, *block);
    ASSERT_EQ(reading.problem.has_value(), c.problem_start.has_value()) << *reading.problem;
    if (c.problem_start) {
      EXPECT_TRUE(reading.problem->starts_with(*c.problem_start)) << *reading.problem;
      EXPECT_TRUE(as_mapping(reading.metadata) && as_mapping(reading.metadata)->items.empty());
    }
  }
}

// An unreadable block loses its draft flag with the rest; a draft line that
// can still be read alone, or cannot be told apart from one, keeps the page
// out.
TEST(FrontMatter, DraftLineOfAnUnreadableBlock) {
  struct Case {
    std::string yaml;
    std::optional<size_t> line;  // counted from 0 within the block
  };
  const std::vector<Case> cases = {
      {"draft: yes\ntitle: \"x", 0},
      {"title: \"x\ndraft: true", 1},
      {"title: 'x\ndraft: \"no\"", 1},                 // quoted text is a draft
      {"title: 'x\ndraft: n  # not yet", 1},             // the comment is left out
      {"title: 'x\ndraft: \"yes", 1},                    // unreadable alone: in doubt, a draft
      {"title: 'x\ndraft:\n  yes", 1},                   // its value lies below
      {"title: 'x\n\"draft\": 1", 1},
      {"title: 'x\ndraft : on", 1},
      {"draft: no\ntitle: 'x", std::nullopt},
      {"draft: 0\ntitle: 'x", std::nullopt},
      {"draft:\ntitle: 'x", std::nullopt},
      {"draft: # yes\ntitle: 'x", std::nullopt},
      {"title: 'x\n  draft: yes", std::nullopt},          // not a top-level key
      {"title: 'x\ndrafts: yes", std::nullopt},
      {"title: 'x\ndraft:yes", std::nullopt},             // no blank after the colon: a text key
      {"title: 'x\n# draft: yes", std::nullopt},
      {"title: [draft: yes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(unreadable_draft_line(c.yaml), c.line);
  }
  // Only a block that cannot be read is searched, and the line is the file's.
  std::string text = "---\n\ndraft: yes\ntitle: 'x\n---\nBody\n";
  std::optional<FrontMatterBlock> block = find_frontmatter_block(text);
  ASSERT_TRUE(block);
  FrontMatterReading reading = read_block_metadata(text, *block);
  EXPECT_TRUE(reading.problem);
  EXPECT_EQ(reading.draft_line, 3u);
  std::string readable = "---\ndraft: no\n---\nBody\n";
  block = find_frontmatter_block(readable);
  ASSERT_TRUE(block);
  EXPECT_EQ(read_block_metadata(readable, *block).draft_line, std::nullopt);
}

TEST(FrontMatter, ReadsFilesWithNormalisedLineEndings) {
  test::TempDir dir;
  test::write_file(dir.path, "crlf.md", "---\r\ntitle: x\r\n---\r\nBody\r\nline\r");
  FrontMatter fm = parse_frontmatter(dir / "crlf.md");
  const Value* title = find_member(fm.metadata, "title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(display_text(*title), "x");
  EXPECT_EQ(fm.body, "Body\nline\n");
}

TEST(FrontMatter, UnreadableOrUndecodableFileGivesNothing) {
  test::TempDir dir;
  test::write_file(dir.path, "bad.md", "---\ntitle: x\n---\nBody \xFF\n");
  for (const char* name : {"bad.md", "missing.md"}) {
    SCOPED_TRACE(name);
    FrontMatter fm = parse_frontmatter(dir / name);
    ASSERT_NE(as_mapping(fm.metadata), nullptr);
    EXPECT_TRUE(as_mapping(fm.metadata)->items.empty());
    EXPECT_EQ(fm.body, "");
  }
}

}  // namespace
}  // namespace ustel
