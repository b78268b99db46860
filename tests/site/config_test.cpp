/*
 * Takes config.yml from a file on disk to what the site makes of it. read_config turns the file
 * into a mapping, get_category_info picks the category settings out of that, and run_config_stage
 * works from the site's directory, giving either the known codes or a CommandError. The tests
 * write each text into a temporary directory, so reading the file is part of what they cover.
 */
#include "site/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "site/display.h"
#include "support/test_support.h"
#include "util/failure.h"

namespace ustel {
namespace {

// The directory object ends with this call, so callers work on the returned Value alone.
Value config_from(const std::string& text) {
  test::TempDir site;
  test::write_file(site.path, "config.yml", text);
  return read_config(site.path);
}

TEST(Config, ReadsAMappingOrNothing) {
  test::TempDir site;
  EXPECT_TRUE(as_mapping(read_config(site.path))->items.empty());  // no config.yml

  const Value cfg = config_from("# ustel: 0.4\nsitename: Blog\n");
  const Value* sitename = find_member(cfg, "sitename");
  ASSERT_NE(sitename, nullptr);
  EXPECT_EQ(display_text(*sitename), "Blog");

  // None of these is an error to the caller. The first three read as null, the next two are a list
  // and a text instead of a mapping, and the last three fail in the reader: an unclosed list, a
  // day that does not exist and a byte that is not UTF-8.
  for (const char* text : {"", "# ustel: 0.4\n", "~\n", "- a\n- b\n", "just text\n",
                           "a: [unclosed\n", "created: 2024-02-30\n", "bad: \xFF\n"}) {
    SCOPED_TRACE(text);
    const Value empty = config_from(text);
    ASSERT_NE(as_mapping(empty), nullptr);
    EXPECT_TRUE(as_mapping(empty)->items.empty());
  }
}

struct CategoryCase {
  std::string yaml;
  bool use;
  // No value and an empty text differ here: code: ~ gives nullopt, code: '' gives "".
  std::optional<std::string> default_code;
  std::vector<std::string> codes;
};

TEST(Config, CategoryInfo) {
  // Codes come out as display text, so an unquoted no becomes "False" and 12 becomes "12". A null
  // code in the list gives "None", although a null default code gives nullopt. Items that are not
  // mappings, or have no code, are left out. Quoted 'on' is a text and leaves the switch off,
  // while plain on is a boolean.
  const CategoryCase cases[] = {
      {"", false, std::nullopt, {}},
      {"categories-use: yes\ndefault-category: {code: en}\ncategories: [{code: fr}, {code: de}]\n",
       true,
       "en",
       {"fr", "de"}},
      {"categories-use: on\n", true, std::nullopt, {}},
      {"categories-use: 'on'\n", false, std::nullopt, {}},
      {"categories-use:\n", false, std::nullopt, {}},
      {"default-category: {code: ~}\n", false, std::nullopt, {}},
      {"default-category: {code: ''}\n", false, "", {}},
      {"default-category: {name: English}\n", false, std::nullopt, {}},
      {"default-category: en\n", false, std::nullopt, {}},
      {"default-category: {code: 12}\n", false, "12", {}},
      {"categories: [{code: no}, {name: x}, text, {code: 12}, {code: ~}, [a]]\n",
       false,
       std::nullopt,
       {"False", "12", "None"}},
      {"categories: {code: fr}\n", false, std::nullopt, {}},
      {"categories: fr\n", false, std::nullopt, {}},
      {"categories: 12\n", false, std::nullopt, {}},
      {"categories: true\n", false, std::nullopt, {}},
      {"categories: 2024-01-05\n", false, std::nullopt, {}},
      {"categories: 2024-01-05 10:00:00\n", false, std::nullopt, {}},
  };
  for (const CategoryCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    CategoryInfo cat = get_category_info(config_from(c.yaml));
    EXPECT_EQ(cat.use, c.use);
    EXPECT_EQ(cat.default_code, c.default_code);
    EXPECT_EQ(cat.codes, c.codes);
  }
}

// A YAML set is a kind of its own, not a sequence, so its members are not taken for categories.
TEST(Config, CategoriesAsASetGiveNoCodes) {
  EXPECT_TRUE(get_category_info(config_from("categories: !!set {a, b}\n")).codes.empty());
}

// When error is set, known_codes is not compared, because the stage throws before it returns a
// result.
struct StageCase {
  std::string yaml;
  std::optional<std::string> error;
  std::set<std::string> known_codes;
};

TEST(Config, StageChecksCodesAndDefault) {
  // The codes are checked even with categories-use off, but known_codes then stays empty. The
  // message lists the default code first, then the others in their order. A code from a block
  // scalar keeps its line break, "en\n", and is refused for it. An empty code in the list is no
  // error and is not among the known codes.
  const StageCase cases[] = {
      {"categories-use: yes\ndefault-category: {code: en}\ncategories: [{code: fr}, {code: de}]\n",
       std::nullopt,
       {"en", "fr", "de"}},
      {"categories-use: no\ndefault-category: {code: en}\ncategories: [{code: fr}]\n",
       std::nullopt,
       {}},
      {"categories-use: no\ncategories: [{code: fr_CA}]\n",
       "Invalid category code(s): ['fr_CA']",
       {}},
      {"categories-use: yes\ndefault-category: {code: 'x y'}\ncategories: [{code: fr_CA}, {code: "
       "ok}, "
       "{code: \"it's\"}]\n",
       "Invalid category code(s): ['x y', 'fr_CA', \"it's\"]",
       {}},
      {"categories-use: yes\ncategories: [{code: fr}]\n",
       "categories-use: yes but no default-category.code defined.",
       {}},
      {"categories-use: yes\ndefault-category: {code: ''}\n",
       "categories-use: yes but no default-category.code defined.",
       {}},
      {"categories-use: yes\ndefault-category: {code: en}\ncategories: [{code: no}, {code: 12}, "
       "{code: ''}]\n",
       std::nullopt,
       {"en", "False", "12"}},
      {"categories:\n  - code: |\n      en\n", "Invalid category code(s): ['en\\n']", {}},
      {"categories: [{code: ~}]\n", std::nullopt, {}},  // None passes the pattern
      {"categories-use: yes\ndefault-category: {code: en}\ncategories: [{code: en}, {code: "
       "en-GB}]\n",
       std::nullopt,
       {"en", "en-GB"}},
      {"not: [valid\n", std::nullopt, {}},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    test::TempDir site;
    test::write_file(site.path, "config.yml", c.yaml);
    try {
      ConfigStageResult result = run_config_stage(site.path);
      EXPECT_FALSE(c.error.has_value()) << "expected: " << c.error.value_or("");
      EXPECT_EQ(result.known_codes, c.known_codes);
    } catch (const CommandError& e) {
      // Wrapping the message lets it be compared with an unset error too: a throw where none was
      // expected then fails the row.
      EXPECT_EQ(std::optional<std::string>(e.message), c.error);
    }
  }
}

}  // namespace
}  // namespace ustel
