#include "build/search_index.h"

#include <gtest/gtest.h>

#include <limits>

#include "build/nav_test_util.h"
#include "build/pipeline.h"
#include "support/test_support.h"

namespace ustel {
namespace {

using test::integer;
using test::map_of;
using test::page;
using test::seq_of;

TEST(GenerateSearchJson, NoRecords) {
  EXPECT_EQ(generate_search_json({}, true, std::string("en")), "[]");
}

TEST(GenerateSearchJson, EntryLayoutWithCategory) {
  ContentRecord fr = page("pages/about.fr.md", Value("À propos"), Value(), Value(), "fr");
  fr.created = "2024-01-05";
  fr.language = Value("fr");
  fr.body = "Bonjour.\n";
  ContentRecord base = page("pages/about.md", integer(2024), integer(3), Value("guides"));
  base.keywords = seq_of({Value("a"), Value("b")});
  base.author = map_of({{"name", Value("Ann")}});
  base.description = Value(true);
  base.created = "None";
  base.body = "tab\there \x01";
  EXPECT_EQ(generate_search_json({&fr, &base}, true, std::string("en")),
            "[\n"
            "  {\n"
            "    \"file\": \"pages/about.md\",\n"
            "    \"title\": \"À propos\",\n"
            "    \"section-id\": null,\n"
            "    \"keywords\": \"\",\n"
            "    \"description\": \"\",\n"
            "    \"author\": null,\n"
            "    \"created\": \"2024-01-05\",\n"
            "    \"modified\": \"\",\n"
            "    \"language\": \"fr\",\n"
            "    \"body\": \"Bonjour.\\n\",\n"
            "    \"category\": \"fr\"\n"
            "  },\n"
            "  {\n"
            "    \"file\": \"pages/about.md\",\n"
            "    \"title\": 2024,\n"
            "    \"section-id\": \"guides\",\n"
            "    \"keywords\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"description\": true,\n"
            "    \"author\": {\n"
            "      \"name\": \"Ann\"\n"
            "    },\n"
            "    \"created\": \"None\",\n"
            "    \"modified\": \"\",\n"
            "    \"language\": \"en\",\n"
            "    \"body\": \"tab\\there \\u0001\",\n"
            "    \"category\": \"en\"\n"
            "  }\n"
            "]");
}

TEST(GenerateSearchJson, ValuesWithoutJsonFormAndCategoriesOff) {
  ContentRecord r =
      page("posts/p.md", Value(Date{2024, 1, 5}), Value(), seq_of({Value(Date{2024, 1, 6})}));
  r.keywords = seq_of({});
  r.description = map_of({});
  r.author = Value(std::numeric_limits<double>::quiet_NaN());
  r.language = Value();
  EXPECT_EQ(generate_search_json({&r}, false, std::string("en")),
            "[\n"
            "  {\n"
            "    \"file\": \"posts/p.md\",\n"
            "    \"title\": \"2024-01-05\",\n"
            "    \"section-id\": [\n"
            "      \"2024-01-06\"\n"
            "    ],\n"
            "    \"keywords\": [],\n"
            "    \"description\": {},\n"
            "    \"author\": null,\n"
            "    \"created\": \"\",\n"
            "    \"modified\": \"\",\n"
            "    \"language\": null,\n"
            "    \"body\": \"\"\n"
            "  }\n"
            "]");
}

}  // namespace
}  // namespace ustel

namespace ustel {
namespace {

// Pages in a draft section leave the index, each record judged by its own
// section id; posts always stay.
TEST(RunSearchStage, DraftSectionsFilterPagesOnly) {
  test::TempDir dir;
  BuildState state;
  state.site_path = dir.path;
  state.sections = {
      map_of({{"code", Value("internal")}, {"pagesvisibility", Value("draft")}}),
      map_of({{"code", integer(5)}, {"pagesvisibility", Value("draft")}}),
      map_of({{"code", Value("open")}, {"pagesvisibility", Value("Draft")}}),
  };
  state.pages.records = {
      page("pages/about.fr.md", Value("Fr"), Value(), Value(), "fr"),
      page("pages/about.md", Value("Base"), Value(), Value("internal")),
      page("pages/five.md", Value("Five"), Value(), integer(5)),
      page("pages/text-five.md", Value("Text five"), Value(), Value("5")),
      page("pages/open.md", Value("Open"), Value(), Value("open")),
      page("pages/list.md", Value("List"), Value(), seq_of({Value("internal")})),
  };
  state.posts.records = {page("posts/p.md", Value("Post"), Value(), Value("internal"))};
  run_search_stage(state);
  std::string json = test::read_file(dir.path / "search.json");
  std::vector<std::string> titles;
  for (size_t at = json.find("\"title\": \""); at != std::string::npos;
       at = json.find("\"title\": \"", at + 1)) {
    size_t start = at + 10;
    titles.push_back(json.substr(start, json.find('"', start) - start));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Fr", "Text five", "Open", "List", "Post"}));
}

}  // namespace
}  // namespace ustel
