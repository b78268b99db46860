/*
 * Checks the search index as exact JSON text, then as the search.json that the search stage writes
 * into a temporary site folder. Records and sections are built in memory, so no content files are
 * scanned. The streamed search is held to the plain stage: both get the same records, and the two
 * files must be equal byte for byte. In the streamed route, records pass through the scan hooks,
 * the held entries are released, and only then does the stage write the file.
 */
#include "build/search_index.h"

#include <gtest/gtest.h>

#include <limits>

#include "build/nav_test_util.h"
#include "build/nav_yml.h"
#include "content/scan.h"
#include "site/config.h"
#include "support/test_support.h"

namespace ustel {
namespace {

using test::integer;
using test::map_of;
using test::page;
using test::seq_of;

// With no records the result is a bare pair of brackets, without the line breaks that a filled
// list has.
TEST(GenerateSearchJson, NoRecords) {
  EXPECT_EQ(generate_search_json({}, true, std::string("en")), "[]");
}

// Both entries carry the base path pages/about.md, so only the category and the language tell the
// variant from its base. The first record's variant "fr" becomes its category, and the second has
// no variant and takes the default "en" passed in. Values keep their type: the title 2024 stays a
// number, and a missing section id is null rather than empty text.
TEST(GenerateSearchJson, EntryLayoutWithCategory) {
  ContentRecord fr = page("pages/about.fr.md", Value("À propos"), Value(), Value(), "fr");
  fr.created = "2024-01-05";
  fr.language = Value("fr");
  fr.body = "Bonjour.\n";
  ContentRecord base = page("pages/about.md", integer(2024), integer(3), Value("guides"));
  base.keywords = seq_of({Value("a"), Value("b")});
  base.author = map_of({{"name", Value("Ann")}});
  base.description = Value(true);
  // This is ordinary text that happens to read "None", and it must come out as written, not as
  // null or "".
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

// Dates become ISO text, inside a list too, and empty lists and mappings stay on one line as []
// and {}. With categories off the category member is gone altogether, so body is the last member
// and has no comma after it.
TEST(GenerateSearchJson, ValuesWithoutJsonFormAndCategoriesOff) {
  ContentRecord r =
      page("posts/p.md", Value(Date{2024, 1, 5}), Value(), seq_of({Value(Date{2024, 1, 6})}));
  r.keywords = seq_of({});
  r.description = map_of({});
  // JSON has no number for NaN, so null is written in its place.
  r.author = Value(std::numeric_limits<double>::quiet_NaN());
  // An explicit null language stays null, and the default "en" passed below does not fill it in.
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

// What the search stage is given.
struct SearchSite {
  std::filesystem::path site_path;
  CategoryInfo cat;
  std::vector<Value> sections;
  ScanResult pages, posts;
};

// Without a streamed search the stage works from the records in the state. With one, the caller
// may leave the records empty, as the streamed test does.
void search_stage(const SearchSite& state, StreamedSearch* streamed = nullptr) {
  run_search_stage(
      {state.site_path, state.cat, state.sections, state.pages.records, state.posts.records},
      streamed);
}

// Pages in a draft section leave the index, each record judged by its own
// section id; posts always stay.
TEST(RunSearchStage, DraftSectionsFilterPagesOnly) {
  test::TempDir dir;
  SearchSite state;
  state.site_path = dir.path;
  // The code is compared with its type, so the integer 5 and the text "5" are different sections.
  // The visibility is compared by case: "Draft" hides nothing.
  state.sections = {
      map_of({{"code", Value("internal")}, {"pagesvisibility", Value("draft")}}),
      map_of({{"code", integer(5)}, {"pagesvisibility", Value("draft")}}),
      map_of({{"code", Value("open")}, {"pagesvisibility", Value("Draft")}}),
  };
  // Base and Five are the two that must go. Fr stays although its base page is dropped, because it
  // has no section id of its own, and List stays because a list holding "internal" is not equal to
  // that code.
  state.pages.records = {
      page("pages/about.fr.md", Value("Fr"), Value(), Value(), "fr"),
      page("pages/about.md", Value("Base"), Value(), Value("internal")),
      page("pages/five.md", Value("Five"), Value(), integer(5)),
      page("pages/text-five.md", Value("Text five"), Value(), Value("5")),
      page("pages/open.md", Value("Open"), Value(), Value("open")),
      page("pages/list.md", Value("List"), Value(), seq_of({Value("internal")})),
  };
  state.posts.records = {page("posts/p.md", Value("Post"), Value(), Value("internal"))};
  search_stage(state);
  std::string json = test::read_file(dir.path / "search.json");
  std::vector<std::string> titles;
  // Collects the titles in file order, so the comparison below checks the order as well as the
  // choice. It works for text titles without escaped quotes, which all of these are.
  for (size_t at = json.find("\"title\": \""); at != std::string::npos;
       at = json.find("\"title\": \"", at + 1)) {
    // The searched text, from its first quote to the one that opens the value, is 10 characters
    // long.
    size_t start = at + 10;
    titles.push_back(json.substr(start, json.find('"', start) - start));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Fr", "Text five", "Open", "List", "Post"}));
}

// Page entries taken while the previous nav.yml is still being read are held
// and filtered once its draft sections are known: the file is the one a build
// that knew them from the start writes, wherever the reading ends.
TEST(StreamedSearch, HeldEntriesComeOutAsIfTheDraftsWereKnownAtOnce) {
  const std::vector<Value> sections = {
      map_of({{"code", Value("internal")}, {"pagesvisibility", Value("draft")}}),
      map_of({{"code", integer(5)}, {"pagesvisibility", Value("draft")}}),
  };
  // A and Five lie in draft sections, so B and C are what remains. A draft page comes first, so
  // dropping the first entry must not leave a stray comma.
  const std::vector<ContentRecord> pages = {
      page("pages/a.md", Value("A"), Value(), Value("internal")),
      page("pages/b.md", Value("B")),
      page("pages/five.md", Value("Five"), Value(), integer(5)),
      page("pages/c.md", Value("C"), Value(), Value("open")),
  };
  const std::vector<ContentRecord> posts = {
      page("posts/p.md", Value("Post"), Value(), Value("internal"))};

  for (bool with_posts : {false, true}) {
    test::TempDir plain_dir;
    SearchSite plain;
    plain.site_path = plain_dir.path;
    plain.sections = sections;
    plain.pages.records = pages;
    if (with_posts) plain.posts.records = posts;
    search_stage(plain);
    const std::string expected = test::read_file(plain_dir / "search.json");

    // With 0 the drafts are known before the first page, and with 2 the pages A and B come before
    // that and the rest after. At most five records are fed, so 99 is never reached and the
    // reading is still open when the feeding ends.
    for (size_t ready_after : {size_t{0}, size_t{2}, size_t{99}}) {
      test::TempDir dir;
      SearchSite state;
      state.site_path = dir.path;
      // The callbacks below refer to this object and to the two variables after it, so all three
      // are declared before the streamed search and outlive it.
      ExistingNavRead previous;
      previous.nav.sections = sections;
      size_t taken = 0;
      bool read = false;
      PreviousNav nav{[&]() -> const ExistingNavRead& {
                        read = true;
                        return previous;
                      },
                      [&] { return read || taken >= ready_after; }};
      std::shared_ptr<StreamedSearch> streamed =
          begin_streamed_search(state.site_path, state.cat, nav);
      ASSERT_TRUE(streamed);
      auto feed = [&](const std::vector<ContentRecord>& records, bool are_pages) {
        // Hooks are made separately for pages and posts, since only pages are subject to the draft
        // filter.
        ScanHooks hooks = streamed_search_hooks(*streamed, are_pages);
        for (const ContentRecord& r : records) {
          ScannedFile f;
          f.record = r;
          // Each record goes through both hooks in this order, and is counted as taken only
          // afterwards, so ready_after is the number of records fully handled before the sections
          // are known.
          hooks.scanned(f);
          hooks.in_order(f);
          ++taken;
        }
      };
      feed(pages, true);
      if (with_posts) feed(posts, false);
      // Comes after the last record and before the stage. In the 99 case this is where the
      // sections have to be asked for, which the check on read confirms.
      release_held_entries(*streamed);
      EXPECT_TRUE(read) << ready_after;
      // The state holds neither records nor sections here, so whatever matches the expected file
      // came through the streamed search.
      search_stage(state, streamed.get());
      EXPECT_EQ(test::read_file(dir / "search.json"), expected)
          << "posts " << with_posts << ", ready after " << ready_after;
    }
  }
}

}  // namespace
}  // namespace ustel
