/*
 * Pins the warnings that config_value_warnings gives for a config.yml, word for word. Each row of
 * the table holds a config text and the messages expected for it. The text goes through read_yaml
 * first, so a row also depends on how the reader types a value, such as 2024-01-05 as a date. Rows
 * with no messages hold the check quiet where a key is well formed or not in use.
 */
#include "site/config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "site/yaml_reader.h"

namespace ustel {
namespace {

// A read error becomes an empty mapping and is not reported, so make sure that the YAML of a new
// row parses, above all in a row that expects no warnings.
Value yaml(const std::string& text) {
  YamlResult parsed = read_yaml(text);
  return std::holds_alternative<Value>(parsed) ? std::get<Value>(parsed) : Value(Mapping{});
}

const std::string COLOUR_HINT =
    "with pwa on it is the app's theme colour in manifest.json: write a CSS colour in quotes, "
    "such as \"#2563EB\" (unquoted, # starts a comment).";

TEST(ConfigCheck, EmptyOrWrongKindWhereTheSiteTurnsTheKeyOn) {
  struct Case {
    const char* config;
    // In the order the check gives them, which need not be that of the text: pwa: 1 stands before
    // categories-use: "on" in its row, yet its warning comes second.
    std::vector<std::string> warnings;
  };
  // An unquoted # after a space starts a comment, so pwa-colour: #0F766E reads as null and counts
  // as empty, just as '' does. Category items are numbered from 1: of the four in the longest
  // list, 2 and 3 lack a code and 4 has one without a value.
  const std::vector<Case> cases = {
      // The mistakes that pass silently.
      {"pwa: yes\npwa-colour: #0F766E\n", {"Warning: config.yml: pwa-colour is empty; " + COLOUR_HINT}},
      {"pwa: yes\npwa-colour: ''\n", {"Warning: config.yml: pwa-colour is empty; " + COLOUR_HINT}},
      {"pwa: yes\npwa-colour: 12\n",
       {"Warning: config.yml: pwa-colour is a number (12); " + COLOUR_HINT}},
      {"pwa: yes\npwa-name:\npwa-shortname: [a]\nfavicon: 2024-01-05\n",
       {"Warning: config.yml: pwa-name is empty; with pwa on it is the app's name in "
        "manifest.json: write a text.",
        "Warning: config.yml: pwa-shortname is a list; with pwa on it is the app's short name in "
        "manifest.json: write a text.",
        "Warning: config.yml: favicon is a date (2024-01-05); with pwa on it names the app's icon "
        "in assets/images/: write a file name."}},
      {"pwa: yes\nsitename:\n",
       {"Warning: config.yml: sitename is empty; with pwa on and no pwa-name it is the app's name "
        "in manifest.json: write a text."}},
      {"pwa: 1\ncategories-use: \"on\"\n",
       {"Warning: config.yml: categories-use is the text 'on'; write yes or no (categories stay "
        "off).",
        "Warning: config.yml: pwa is a number (1); write yes or no (the web app files are not "
        "written)."}},
      {"categories-use: yes\ndefault-category: {code: en}\ncategories: {code: fr}\n",
       {"Warning: config.yml: categories is a mapping; with categories-use on it lists the "
        "categories, each with a code."}},
      {"categories-use: yes\ncategories: []\n",
       {"Warning: config.yml: categories is empty; with categories-use on it lists the "
        "categories, each with a code."}},
      {"categories-use: yes\ncategories:\n  - code: en\n  - name: French\n  - fr\n  - code:\n",
       {"Warning: config.yml: categories item 2 has no code, so it is skipped.",
        "Warning: config.yml: categories item 3 has no code, so it is skipped.",
        "Warning: config.yml: the code of categories item 4 is empty."}},
      {"theme: 12\n",
       {"Warning: config.yml: theme is a number (12); it names the theme file: write its path, "
        "such as assets/theme.yml."}},
      // Where the site does not turn a key on, its value does not matter.
      {"pwa: no\npwa-colour:\nfavicon: 1\n", {}},
      {"pwa-colour: #0F766E\n", {}},
      {"categories-use: no\ncategories: x\n", {}},
      {"pwa: yes\npwa-name: Notes\nsitename:\n", {}},
      // Well-formed values, and empty switches and themes, which mean off.
      {"pwa: Yes\ncategories-use: FALSE\npwa-colour: \"#2563EB\"\npwa-name: N\nfavicon: f.png\n",
       {}},
      {"pwa:\ncategories-use:\ntheme:\n", {}},
      {"categories-use: true\ncategories:\n  - code: en\n", {}},
      {"theme: assets/theme.yml\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(config_value_warnings(yaml(c.config)), c.warnings);
  }
}

}  // namespace
}  // namespace ustel
