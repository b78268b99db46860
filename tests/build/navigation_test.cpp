/*
 * Pins down how the entries of nav.yml are made from page records and the previous nav.yml. The
 * first tests cover merge_sections, which keeps, replaces, creates and orders sections; the next
 * cover build_page_nav, which turns groups of variants into one entry per base. The last test runs
 * 300 rounds of random changes through three builds, one without a memo, one with a memo and one
 * with a memo that is also told what changed, and requires equal entries and equal text from them.
 * The output of a round serves as the previous entries of the next.
 */
#include "build/navigation.h"

#include <gtest/gtest.h>

#include <random>

#include "build/nav_test_util.h"
#include "build/nav_yml.h"
#include "site/display.h"

namespace ustel {
namespace {

using test::groups_of;
using test::integer;
using test::map_of;
using test::page;
using test::seq_of;

// The pointers lead into records, so the vector has to outlive them and stay unresized while they
// are used.
std::vector<const ContentRecord*> pointers(const std::vector<ContentRecord>& records) {
  std::vector<const ContentRecord*> out;
  for (const auto& r : records) out.push_back(&r);
  return out;
}

// Tells a missing key, <absent>, from a key holding null, which shows as None.
std::string member_text(const Value& m, const char* key) {
  const Value* v = find_member(m, key);
  return v ? display_text(*v) : "<absent>";
}

// "code:sort" of each merged section, in order.
std::vector<std::string> codes_and_sorts(const std::vector<Value>& sections) {
  std::vector<std::string> out;
  for (const Value& s : sections)
    out.push_back(member_text(s, "code") + ":" + member_text(s, "sort"));
  return out;
}

TEST(MergeSections, CreatesReferencedSectionsInCodeOrder) {
  // Two pages share guides and pages/d.md names no section, so two sections result. Sorts are
  // given in code order, not page order: about-us takes 100 and guides 110, though guides is
  // referenced first.
  std::vector<ContentRecord> records = {
      page("pages/a.md", Value("A"), Value(), Value("guides")),
      page("pages/b.md", Value("B"), Value(), Value("about-us")),
      page("pages/c.md", Value("C"), Value(), Value("guides")),
      page("pages/d.md"),
  };
  MergedSections merged = merge_sections(pointers(records), {});
  ASSERT_EQ(merged.sections.size(), 2u);
  EXPECT_EQ(merged.auto_created, (std::vector<std::string>{"about-us", "guides"}));
  EXPECT_TRUE(same_value(merged.sections[0], map_of({{"code", Value("about-us")},
                                                     {"defaultname", Value("About Us")},
                                                     {"sort", integer(100)},
                                                     {"pagesvisibility", Value("visible")}})));
  EXPECT_EQ(member_text(merged.sections[1], "defaultname"), "Guides");
  EXPECT_EQ(member_text(merged.sections[1], "sort"), "110");
  EXPECT_EQ(auto_creation_notice(merged.auto_created),
            "\nNotice: 2 section(s) auto-created: about-us, guides\n"
            "Edit nav.yml to set defaultname, sort, parent, or pagesvisibility.");
  EXPECT_EQ(auto_creation_notice({}), "");
}

TEST(MergeSections, NewSortSkipsIntegerSortsInUse) {
  std::vector<ContentRecord> records = {page("pages/a.md", Value("A"), Value(), Value("faq")),
                                        page("pages/b.md", Value("B"), Value(), Value("zz"))};
  // Integers 100, 110 and 130 are taken, so faq gets 120, and zz passes over 130 to 140. The float
  // 120.0 and the text 140 block nothing: d:120.0 ties with faq:120 and precedes it by code, and
  // the text sorts after the numbers.
  std::vector<Value> existing = {
      map_of({{"code", Value("a")}, {"sort", integer(100)}}),
      map_of({{"code", Value("b")}, {"sort", integer(110)}}),
      map_of({{"code", Value("c")}, {"sort", integer(130)}}),
      // A float or a text sort is not a used sort.
      map_of({{"code", Value("d")}, {"sort", Value(120.0)}}),
      map_of({{"code", Value("e")}, {"sort", Value("140")}}),
  };
  MergedSections merged = merge_sections(pointers(records), existing);
  EXPECT_EQ(codes_and_sorts(merged.sections),
            (std::vector<std::string>{"a:100", "b:110", "d:120.0", "faq:120", "c:130", "zz:140",
                                      "e:140"}));
}

TEST(MergeSections, MissingSortIsNotASortInUse) {
  std::vector<ContentRecord> records = {page("pages/a.md", Value("A"), Value(), Value("new"))};
  std::vector<Value> existing = {map_of({{"code", Value("hand")}})};
  MergedSections merged = merge_sections(pointers(records), existing);
  // The hand-made section orders as 999 until nav.yml gives it its 100.
  EXPECT_EQ(codes_and_sorts(merged.sections),
            (std::vector<std::string>{"new:100", "hand:<absent>"}));
}

TEST(MergeSections, KeepsDropsAndReplacesExistingSections) {
  std::vector<ContentRecord> records = {page("pages/a.md", Value("A"), Value(), Value("Guides"))};
  Value news = map_of({{"code", Value("news")}, {"sort", integer(5)}, {"icon", Value("star")}});
  // Unreferenced sections such as news stay, extra keys included. Entries with a missing, empty or
  // null code are dropped, and of the two guides entries the later replaces the earlier, giving
  // the name new and the sort 200.
  std::vector<Value> existing = {
      map_of({{"code", Value("guides")}, {"defaultname", Value("old")}, {"sort", integer(300)}}),
      news,
      map_of({{"defaultname", Value("no code")}}),
      map_of({{"code", Value("")}, {"sort", integer(1)}}),
      map_of({{"code", Value()}, {"sort", integer(2)}}),
      map_of({{"code", Value("guides")}, {"defaultname", Value("new")}, {"sort", integer(200)}}),
  };
  MergedSections merged = merge_sections(pointers(records), existing);
  // Guides differs from guides by case, so it is created.
  EXPECT_EQ(merged.auto_created, std::vector<std::string>{"Guides"});
  EXPECT_EQ(codes_and_sorts(merged.sections),
            (std::vector<std::string>{"news:5", "Guides:100", "guides:200"}));
  EXPECT_TRUE(same_value(merged.sections[0], news));
  EXPECT_EQ(member_text(merged.sections[2], "defaultname"), "new");
}

TEST(MergeSections, OrdersBySortOrElse999ThenCode) {
  // A sort that is 0, null or absent orders as 999 but is kept as written, so a, b, c and d tie
  // and fall back to their codes. 1000.5 comes after them, and the text after the numbers.
  std::vector<Value> existing = {
      map_of({{"code", Value("d")}, {"sort", integer(999)}}),
      map_of({{"code", Value("c")}}),
      map_of({{"code", Value("b")}, {"sort", Value()}}),
      map_of({{"code", Value("a")}, {"sort", integer(0)}}),
      map_of({{"code", Value("y")}, {"sort", integer(10)}}),
      map_of({{"code", Value("x")}, {"sort", integer(10)}}),
      map_of({{"code", Value("t")}, {"sort", Value("text sort")}}),
      map_of({{"code", Value("f")}, {"sort", Value(1000.5)}}),
  };
  MergedSections merged = merge_sections({}, existing);
  EXPECT_EQ(codes_and_sorts(merged.sections),
            (std::vector<std::string>{"x:10", "y:10", "a:0", "b:None", "c:<absent>", "d:999",
                                      "f:1000.5", "t:text sort"}));
  EXPECT_TRUE(merged.auto_created.empty());
}

TEST(MergeSections, SectionIdsOfOtherKinds) {
  std::vector<ContentRecord> records = {
      page("pages/a.md", Value("A"), Value(), Value("b_c")),
      page("pages/b.md", Value("B"), Value(), integer(5)),
      page("pages/c.md", Value("C"), Value(), Value(Date{2024, 1, 5})),
      page("pages/d.md", Value("D"), Value(), seq_of({Value("x")})),
      page("pages/e.md", Value("E"), Value(), Value(true)),
      page("pages/f.md", Value("F"), Value(), Value("5")),
  };
  std::vector<Value> existing = {map_of({{"code", integer(5)}, {"sort", integer(1)}})};
  MergedSections merged = merge_sections(pointers(records), existing);
  // The integer 5 exists; the text 5 is another code. A sequence names no
  // section. Numbers first, then by display text.
  EXPECT_EQ(merged.auto_created, (std::vector<std::string>{"True", "2024-01-05", "5", "b_c"}));
  ASSERT_EQ(merged.sections.size(), 5u);
  // The created codes keep the kind of the section id: a boolean stays a boolean and a date a
  // date, and only the default name is made from the display text.
  EXPECT_TRUE(same_value(*find_member(merged.sections[1], "code"), Value(true)));
  EXPECT_TRUE(same_value(*find_member(merged.sections[2], "code"), Value(Date{2024, 1, 5})));
  EXPECT_EQ(member_text(merged.sections[2], "defaultname"), "2024 01 05");
  EXPECT_TRUE(same_value(*find_member(merged.sections[3], "code"), Value("5")));
  EXPECT_EQ(member_text(merged.sections[4], "defaultname"), "B C");
}

TEST(BuildPageNav, SortFromNavYmlOrFrontMatterOrDefault) {
  struct Case {
    const char* what;
    std::optional<Value> nav_sort;  // nullopt: no entry in nav.yml
    Value front_sort;
    std::string expected;
  } cases[] = {
      {"nav.yml wins", integer(5), integer(20), "5"},
      {"0 in nav.yml is unset", integer(0), integer(20), "20"},
      {"null in nav.yml is unset", Value(), integer(20), "20"},
      {"no entry", std::nullopt, integer(20), "20"},
      {"neither", std::nullopt, Value(), "100"},
      {"text kept", Value("later"), integer(20), "later"},
  };
  for (const Case& c : cases) {
    std::vector<ContentRecord> records = {page("pages/a.md", Value("A"), c.front_sort)};
    std::vector<Value> existing;
    // Value() in a case is a present optional holding null, so it does make an entry, one with a
    // null sort; only std::nullopt leaves existing empty.
    if (c.nav_sort)
      existing.push_back(map_of({{"file", Value("pages/a.md")}, {"sort", *c.nav_sort}}));
    std::vector<Value> nav = build_page_nav(groups_of(records), existing, false, std::nullopt);
    ASSERT_EQ(nav.size(), 1u) << c.what;
    EXPECT_EQ(member_text(nav[0], "sort"), c.expected) << c.what;
  }
}

TEST(BuildPageNav, EntriesOrderedBySortThenFile) {
  std::vector<ContentRecord> records = {
      page("pages/b.md", Value("B"), integer(1)),
      page("pages/a.md", Value("A")),
      page("pages/a-b.md", Value("AB")),
      page("pages/z.md", Value("Z"), integer(50)),
      page("pages/s.md", Value("S"), Value("text")),
      page("pages/gone.md", Value("G")),
  };
  // The record goes while its entry stays in existing, so pages/gone.md stands for a page that was
  // deleted; no entry may come out for it.
  records.pop_back();
  std::vector<Value> existing = {
      map_of({{"file", Value("pages/z.md")}, {"sort", integer(7)}}),
      map_of({{"file", Value("pages/z.md")}, {"sort", integer(300)}}),  // later entry wins
      map_of({{"file", Value("pages/gone.md")}, {"sort", integer(1)}}),
      map_of({{"sort", integer(1)}}),
  };
  // pages/z.md takes 300 from nav.yml over the 50 of its front matter. a-b.md precedes a.md at the
  // same sort because "-" is below "." in byte order, and s.md, whose sort is text, comes last.
  std::vector<Value> nav = build_page_nav(groups_of(records), existing, false, std::nullopt);
  std::vector<std::string> files;
  for (const Value& e : nav) files.push_back(member_text(e, "file") + ":" + member_text(e, "sort"));
  EXPECT_EQ(files, (std::vector<std::string>{"pages/b.md:1", "pages/a-b.md:100", "pages/a.md:100",
                                             "pages/z.md:300", "pages/s.md:text"}));
  // Categories off: exactly four keys.
  EXPECT_TRUE(same_value(nav[0], map_of({{"file", Value("pages/b.md")},
                                         {"title", Value("B")},
                                         {"section-id", Value()},
                                         {"sort", integer(1)}})));
}

TEST(BuildPageNav, VariantsAndTitlesWhenCategoriesAreInUse) {
  std::vector<ContentRecord> records = {
      page("pages/about.fr.md", Value("À propos"), Value(), Value("x"), "fr"),
      page("pages/about.md", Value("About"), Value(), Value("guides")),
      page("pages/k.de.md", Value("Ka"), Value(), Value(), "de"),
      page("pages/k.en.md", Value("A"), Value(), Value(), "en"),
      page("pages/k.md", Value("B")),
  };
  // A base file stands for the default code en. The first group therefore has the variants en and
  // fr, listed by code although fr was filed first, and takes the section guides, not x. In the
  // second group both k.en.md and k.md count as en, which is listed once.
  std::vector<Value> nav = build_page_nav(groups_of(records), {}, true, std::string("en"));
  ASSERT_EQ(nav.size(), 2u);
  EXPECT_TRUE(same_value(
      nav[0], map_of({{"file", Value("pages/about.md")},
                      {"title", Value("About")},
                      {"section-id", Value("guides")},
                      {"sort", integer(100)},
                      {"variants", seq_of({Value("en"), Value("fr")})},
                      {"titles", map_of({{"fr", Value("À propos")}, {"en", Value("About")}})}})));
  // The en file is the primary; the base file's title replaces it in titles.
  EXPECT_EQ(member_text(nav[1], "title"), "A");
  EXPECT_TRUE(same_value(*find_member(nav[1], "variants"), seq_of({Value("de"), Value("en")})));
  EXPECT_TRUE(same_value(*find_member(nav[1], "titles"),
                         map_of({{"de", Value("Ka")}, {"en", Value("B")}})));
}

// Rebuilds that keep entries in a memo must write what rebuilds without one
// write, whatever changed in between: titles (0.0 and -0.0 among them, which
// compare equal but are written differently), sections, sorts, variants,
// pages added and removed, sorts edited in the previous nav.yml, and the
// category settings. A second memo is also told, as serving tells it, which
// groups changed while no record came or went, and whether the previous
// entries are those it made last.
TEST(BuildPageNav, MemoGivesTheSameEntriesAndTextAsAFreshBuild) {
  // The fixed seed makes the generator give the same numbers in every run, so a failing round can
  // be reached again.
  std::mt19937 rng(20261216);
  // n has to be above zero, as a modulo by zero is undefined; hence the checks on the sizes of
  // records and existing below.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Values of every kind that differ only a little: each is an input of its
  // own, none is taken for another.
  const Value big = Value(Integer("123456789012345678901234567890"));
  const Value date = Value(Date{2024, 1, 5});
  Timestamp at_noon{Date{2024, 1, 5}, 12, 0, 0, 0, std::nullopt};
  // The two timestamps differ only in the offset, none against zero, which count as separate
  // values.
  Timestamp at_noon_utc = at_noon;
  at_noon_utc.offset_minutes = 0;
  // Holds the same A and 1.5 as one of the sequences below, so that only the kind of container
  // tells them apart.
  Mapping one_pair;
  one_pair.items.emplace_back(Value("A"), Value(1.5));
  const std::vector<Value> titles = {Value("A"),
                                     Value("B: c"),
                                     Value(0.0),
                                     Value(-0.0),
                                     Value(true),
                                     integer(3),
                                     seq_of({Value(1.5)}),
                                     Value(),
                                     Value(false),
                                     Value("3"),
                                     big,
                                     date,
                                     Value(at_noon),
                                     Value(at_noon_utc),
                                     Value(std::move(one_pair)),
                                     seq_of({Value("A"), Value(1.5)}),
                                     Value(Binary{"A"})};
  const std::vector<Value> sorts = {Value(),       integer(5), integer(200), Value(2.5),
                                    Value("text"), Value(0.0), Value(-0.0),  big,
                                    date,          Value("5")};
  const std::vector<std::optional<std::string>> codes = {std::nullopt, "en", "fr"};
  // Bases run over a small range, so a new record can join an existing group as another variant,
  // or even repeat a file. About one record in three gets a section, s0 to s2; when the first
  // pick(3) is not zero the section stays null.
  auto random_record = [&](size_t base) {
    std::optional<std::string> code = codes[pick(codes.size())];
    std::string file = "pages/p" + std::to_string(base) + (code ? "." + *code : "") + ".md";
    return page(file, titles[pick(titles.size())], sorts[pick(sorts.size())],
                pick(3) ? Value() : Value("s" + std::to_string(pick(3))), code);
  };

  std::vector<ContentRecord> records;
  for (size_t i = 0; i < 40; ++i) records.push_back(random_record(i));
  // Holds the previous round's output. Since a set sort in nav.yml wins over the front matter,
  // sorts carry on from round to round, and the front matter counts again only for new pages or
  // unset sorts.
  std::vector<Value> existing;
  bool categories_use = false;
  std::optional<std::string> default_code;
  PageNavMemo memo;
  PageNavMemo told;
  // The groups hold pointers into records. Adding, removing or replacing a record can move the
  // others or change the grouping, so each of those asks for a regroup.
  std::vector<VariantGroup> kept_groups;  // over `records` while none comes or goes
  KnownGroupChanges changes;
  bool existing_from_told = false;
  int told_rounds_without_full_pass = 0;
  for (int round = 0; round < 300; ++round) {
    bool regroup = kept_groups.empty();
    std::vector<size_t> changed_records;
    for (size_t n = pick(5); n-- > 0;) {
      switch (pick(8)) {
        case 0:
          records[pick(records.size())] = random_record(pick(60));
          regroup = true;
          break;
        case 1:
          records.push_back(random_record(pick(60)));
          regroup = true;
          break;
        case 2:
          if (records.size() > 1)
            records.erase(records.begin() + static_cast<long>(pick(records.size())));
          regroup = true;
          break;
        case 3:
          if (!existing.empty()) {
            Value& entry = existing[pick(existing.size())];
            Mapping edited = *as_mapping(entry);
            set_member(edited, Value("sort"), sorts[pick(sorts.size())]);
            entry = Value(std::move(edited));
            // The entries no longer match what the told memo made last, so the next build must not
            // be told that they do.
            existing_from_told = false;
          }
          break;
        case 4:
          categories_use = !categories_use;
          break;
        case 5: {
          // Only the sign of a zero changes.
          size_t i = pick(records.size());
          ContentRecord& r = records[i];
          // as_float gives null for other kinds, which are left alone. The negated number is read
          // before the assignment replaces the value that d points into.
          if (const double* d = as_float(r.sort)) r.sort = Value(-*d);
          if (const double* d = as_float(r.title)) r.title = Value(-*d);
          changed_records.push_back(i);
          break;
        }
        case 6: {
          // A file edited in place: the same name, other front matter.
          size_t i = pick(records.size());
          // Only the title, sort and section of this record are used; file, base and code stay, so
          // the grouping remains as it was.
          ContentRecord edited = random_record(0);
          records[i].title = edited.title;
          records[i].sort = edited.sort;
          records[i].section_id = edited.section_id;
          changed_records.push_back(i);
          break;
        }
        default:
          default_code = codes[pick(codes.size())];
          break;
      }
    }
    // Grouped anew each round, for the memo that gets no word of what changed and has to notice it
    // alone.
    std::vector<VariantGroup> groups = group_by_base(records);
    std::vector<Value> fresh = build_page_nav(groups, existing, categories_use, default_code);
    std::vector<Value> kept = build_page_nav(groups, existing, categories_use, default_code, &memo);
    ASSERT_EQ(kept.size(), fresh.size()) << "round " << round;
    for (size_t i = 0; i < fresh.size(); ++i)
      ASSERT_TRUE(same_value(kept[i], fresh[i])) << "round " << round << ", entry " << i;
    // The text is compared besides the values, because a zero of the wrong sign would pass as
    // equal and show only in the writing.
    std::string fresh_text = generate_nav_yml({}, fresh, categories_use);
    ASSERT_EQ(generate_nav_yml({}, kept, categories_use, &memo), fresh_text) << "round " << round;
    // Entries of bases that are gone must leave the memo, or it would grow as pages come and go.
    EXPECT_EQ(memo.by_base.size(), groups.size());

    if (regroup) {
      kept_groups = group_by_base(records);
      // A new number marks a new grouping: round 0 gives 1, and no two regroups share one. The
      // list of changed groups starts empty, as its indexes refer to this grouping.
      changes = {static_cast<uint64_t>(round) + 1, {}};
    }
    // Turns record indexes into group indexes, and runs after the regroup so that they refer to
    // the groups passed below.
    for (size_t i : changed_records)
      for (size_t g = 0; g < kept_groups.size(); ++g)
        for (const auto& [code, record] : kept_groups[g].variants)
          if (record == &records[i]) changes.changed.push_back(g);
    // The counter is read before and after the call; when it has not moved, the memo did without a
    // full pass.
    uint64_t full_passes = told.builds;
    std::vector<Value> by_told = build_page_nav(kept_groups, existing, categories_use, default_code,
                                                &told, &changes, existing_from_told);
    told_rounds_without_full_pass += told.builds == full_passes;
    ASSERT_EQ(by_told.size(), fresh.size()) << "round " << round;
    for (size_t i = 0; i < fresh.size(); ++i)
      ASSERT_TRUE(same_value(by_told[i], fresh[i])) << "round " << round << ", entry " << i;
    ASSERT_EQ(generate_nav_yml({}, by_told, categories_use, &told), fresh_text)
        << "round " << round;
    // Cleared while the number stays, so the next round reports only its own edits against the
    // same groups.
    changes.changed.clear();
    // The next build starts from what this one wrote, as serving does.
    existing = fresh;
    existing_from_told = true;
  }
  // The rounds with nothing but edits in place took the shorter way.
  EXPECT_GT(told_rounds_without_full_pass, 20);
}

}  // namespace
}  // namespace ustel
