/*
 * Checks how a folder of Markdown files becomes content records, and how records of the same page
 * are then joined as language variants. Most tests write a small site into a temporary folder, run
 * scan_and_categorize on pages or posts, and compare the records, asset references, front matter
 * problems or digests it returns. The variant tests work on names or hand-made records and need no
 * disk. Order matters throughout, because group_by_base and select_primary depend on which record
 * comes first or last.
 */
#include "content/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "site/display.h"
#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the records and any repeated names, so one comparison checks which files were
// found, how often and in what order.
std::vector<std::string> files_of(const std::vector<ContentRecord>& records) {
  std::vector<std::string> out;
  for (const ContentRecord& r : records) out.push_back(r.file);
  return out;
}

struct VariantCase {
  std::string rel;
  std::set<std::string> codes;
  // No value means that the name does not end in .md; an empty value after the last slash, as in
  // pages/k/, is still a base.
  std::optional<std::string> base;
  std::optional<std::string> code;
};

TEST(IdentifyVariant, SuffixIsAKnownCodeInTheLastComponent) {
  const std::set<std::string> en_fr{"en", "fr"};
  // The name first loses .md, then at most one known code: pages/a.en.fr.md gives base pages/a.en
  // and code fr. Matching is case-sensitive, for codes and for .md. The odd code x/notes would
  // match the end of pages/fr.x/notes if the search for the point went past the last slash, so
  // that case pins it to the last component.
  const VariantCase cases[] = {
      {"pages/about.fr.md", en_fr, "pages/about", "fr"},
      {"pages/about.md", en_fr, "pages/about", std::nullopt},
      {"pages/about.es.md", en_fr, "pages/about.es", std::nullopt},
      {"pages/v1.2/notes.md", en_fr, "pages/v1.2/notes", std::nullopt},
      {"pages/fr.x/notes.md", {"x/notes"}, "pages/fr.x/notes", std::nullopt},
      {"pages/notes.FR.md", en_fr, "pages/notes.FR", std::nullopt},
      {"pages/about.fr.md", {}, "pages/about.fr", std::nullopt},
      {"pages/k/.md", en_fr, "pages/k/", std::nullopt},
      {"pages/.fr.md", en_fr, "pages/", "fr"},
      {"pages/a.en.fr.md", en_fr, "pages/a.en", "fr"},
      {"pages/about.MD", en_fr, std::nullopt, std::nullopt},
      {"pages/about.txt", en_fr, std::nullopt, std::nullopt},
      {"md", en_fr, std::nullopt, std::nullopt},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.rel);
    Variant v = identify_variant(c.rel, c.codes);
    EXPECT_EQ(v.base, c.base);
    EXPECT_EQ(v.code, c.code);
  }
}

TEST(Scan, WalksFilesBeforeSubfoldersInCodePointOrder) {
  test::TempDir site;
  // Written in an order unlike the expected one, so that the result cannot come out right merely
  // by following the order of creation.
  for (const char* rel :
       {"b.md", "a.md", "a-b.md", "Sub2/x.md", "a/x.md", "sub/a.md", "sub/deeper/q.md", "sub/z.md",
        "é.md", "Z.md", ".hidden.md", ".dot/h.md", "A.MD", "notes.txt", "folder.md/inner.md"})
    test::write_file(site.path, std::string("pages/") + rel, "x\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  // At each level the files come first, then the subfolders, each sorted by code point. The hyphen
  // (0x2D) sorts before the point (0x2E), so a-b.md precedes a.md, and capitals precede small
  // letters. A.MD and notes.txt are left out for their endings, while folder.md is a folder and is
  // walked as one.
  EXPECT_EQ(
      files_of(result.records),
      (std::vector<std::string>{"pages/.hidden.md", "pages/Z.md", "pages/a-b.md", "pages/a.md",
                                "pages/b.md", "pages/é.md", "pages/.dot/h.md", "pages/Sub2/x.md",
                                "pages/a/x.md", "pages/folder.md/inner.md", "pages/sub/a.md",
                                "pages/sub/z.md", "pages/sub/deeper/q.md"}));
}

TEST(Scan, NamesThatAreNotUtf8AreLeftOut) {
  // Such names could not be written to nav.yml or search.json.
  test::TempDir site;
  test::write_file(site.path, "pages/ok.md", "x");
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so both names are invalid whatever
  // surrounds them.
  test::write_file(site.path, "pages/bad\xFF.md", "x");
  test::write_file(site.path, "pages/dir\xFE/inner.md", "x");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  // The bad folder name takes inner.md with it, although that file's own name is fine, since the
  // folder is part of the path.
  EXPECT_EQ(files_of(result.records), std::vector<std::string>{"pages/ok.md"});
}

TEST(Scan, BackslashesInNamesBecomeSlashes) {
  test::TempDir site;
  // On a POSIX system a backslash is an ordinary character in a name, so this is one file directly
  // in pages, while the next line makes a folder a. Files go before subfolders, so First is
  // scanned before Second.
  test::write_file(site.path, "pages/a\\b.md", "---\ntitle: First\n---\n");
  test::write_file(site.path, "pages/a/b.md", "---\ntitle: Second\n---\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  EXPECT_EQ(files_of(result.records), (std::vector<std::string>{"pages/a/b.md", "pages/a/b.md"}));
  // Both land on one page base and one code: the later record is filed.
  std::vector<VariantGroup> groups = group_by_base(result.records);
  // The counts are asserted, not just expected, because the lines after them index into the
  // vectors.
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].variants.size(), 1u);
  EXPECT_EQ(display_text(groups[0].variants[0].second->title), "Second");
}

// Asked for, the scan digests every Markdown file's bytes as they are on
// disk (line endings unchanged, drafts and files that are not UTF-8
// included), named as on disk, so that no one has to read them again.
TEST(Scan, DigestsTheBytesOfEveryFileItReads) {
  test::TempDir site;
  struct File {
    std::string rel;
    std::string bytes;
  };
  // The list is also the expected order of the digests. The large file has 200001 bytes and ends
  // in a lone carriage return, which would get lost or changed if line endings were converted
  // before digesting.
  const File files[] = {
      // in walk order
      {"pages/crlf.md", "---\r\ntitle: A\r\n---\r\nbody\r\n"},
      {"pages/draft.md", "---\ndraft: yes\n---\nhidden\n"},
      {"pages/empty.md", ""},
      {"pages/large.md", std::string(200000, 'x') + "\r"},
      {"pages/latin1.md", "caf\xE9\n"},
      {"pages/sub/a\\b.md", "backslash\n"},
      {"pages/sub/a/b.md", "slash\n"},
  };
  for (const File& f : files) test::write_file(site.path, f.rel, f.bytes);
  test::write_file(site.path, "pages/notes.txt", "not Markdown");
  ScanHooks hooks;
  // Digests are off by default; the last check of this test relies on that.
  hooks.digests = true;
  ScanResult result = scan_and_categorize(site / "pages", site.path, {}, 2, hooks);
  // One digest for each Markdown file: the draft is counted, notes.txt is not.
  ASSERT_EQ(result.digests.size(), std::size(files));
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].rel);
    // The digest keeps the backslash of the name on disk, unlike the file field of a record, where
    // it becomes a slash. So the last two entries stay distinct here.
    EXPECT_EQ(result.digests[i].file, files[i].rel);
    // The expected value is computed from the bytes in memory, so the test needs no fixed digest
    // values.
    FileDigest expected = digest_bytes(files[i].bytes);
    EXPECT_EQ(result.digests[i].digest.digest, expected.digest);
    EXPECT_EQ(result.digests[i].digest.length, files[i].bytes.size());
    EXPECT_TRUE(result.digests[i].digest.complete);
  }
  EXPECT_TRUE(scan_and_categorize(site / "pages", site.path, {}).digests.empty())
      << "not asked for";
}

TEST(Scan, MissingFolderGivesNothing) {
  test::TempDir site;
  // Makes pages a regular file, while posts does not exist; both must give an empty result rather
  // than an error.
  test::write_file(site.path, "pages", "not a folder");
  EXPECT_TRUE(scan_and_categorize(site / "pages", site.path, {}).records.empty());
  EXPECT_TRUE(scan_and_categorize(site / "posts", site.path, {}).records.empty());
}

TEST(Scan, FolderLinksInsideAreNotFollowedButTheTopFolderIs) {
  test::TempDir site;
  test::write_file(site.path, "content/a.md", "x");
  test::write_file(site.path, "elsewhere/b.md", "x");
  // Three kinds of link are set up: the scanned folder itself, a folder inside it and a file
  // inside it. The first is followed, the second is not, and the third gives a record like a
  // normal file.
  fs::create_directory_symlink(site / "content", site / "pages");
  fs::create_directory_symlink(site / "elsewhere", site / "content/linked");
  fs::create_symlink(site / "elsewhere/b.md", site / "content/c.md");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  // The names start with pages/, the path that was asked for, and not with content/, where the
  // link leads. b.md is found only through its file link, under the name c.md.
  EXPECT_EQ(files_of(result.records), (std::vector<std::string>{"pages/a.md", "pages/c.md"}));
}

TEST(Scan, RecordWithoutFrontMatter) {
  test::TempDir site;
  test::write_file(site.path, "pages/guide/my_first-page.md", "Just text\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  ASSERT_EQ(result.records.size(), 1u);
  const ContentRecord& r = result.records[0];
  EXPECT_EQ(r.file, "pages/guide/my_first-page.md");
  EXPECT_EQ(r.base, "pages/guide/my_first-page");
  EXPECT_EQ(r.code, std::nullopt);
  // Made from the file name: the underscore and hyphen become spaces and each word is capitalised.
  EXPECT_TRUE(same_value(r.title, Value("My First Page")));
  // Absent keys do not all look alike: these three are null, the two dates and the keywords and
  // description are empty text, and the language is en. Code that reads records has to tell null
  // from empty.
  EXPECT_TRUE(is_null(r.sort));
  EXPECT_TRUE(is_null(r.section_id));
  EXPECT_TRUE(is_null(r.author));
  EXPECT_EQ(r.created, "");
  EXPECT_EQ(r.modified, "");
  EXPECT_TRUE(same_value(r.language, Value("en")));
  EXPECT_TRUE(same_value(r.keywords, Value("")));
  EXPECT_TRUE(same_value(r.description, Value("")));
  EXPECT_EQ(r.body, "Just text\n");
}

TEST(Scan, RecordTakesFrontMatterFields) {
  test::TempDir site;
  // Mixes typed values, keys without a value and a list, to show which fields keep their YAML type
  // and which become text.
  test::write_file(
      site.path, "pages/about.fr.md",
      "---\ntitle: 2024\nsort: 010\nsection-id: guide\nauthor:\ncreated: 2024-01-05\nmodified:\n"
      "language:\nkeywords: [a, b]\ndescription: About us\n---\n\nBonjour\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {"fr"});
  ASSERT_EQ(result.records.size(), 1u);
  const ContentRecord& r = result.records[0];
  EXPECT_EQ(r.base, "pages/about");
  EXPECT_EQ(r.code, "fr");
  // The title stays an integer; it is not turned into text in the record.
  EXPECT_TRUE(same_value(r.title, make_integer(2024)));
  // YAML 1.1 reads a leading zero as octal, so 010 is 8.
  EXPECT_TRUE(same_value(r.sort, make_integer(8)));
  EXPECT_TRUE(same_value(r.section_id, Value("guide")));
  EXPECT_TRUE(is_null(r.author));
  EXPECT_EQ(r.created, "2024-01-05");
  // A key that is present without a value is null, and its text form here is None. A missing key
  // gives empty text instead, as the test above shows.
  EXPECT_EQ(r.modified, "None");
  // The default en applies only when the key is missing; an empty key overrides it with null.
  EXPECT_TRUE(is_null(r.language));
  EXPECT_TRUE(same_value(r.keywords, Value(Sequence{Value("a"), Value("b")})));
  EXPECT_TRUE(same_value(r.description, Value("About us")));
  // The blank line between the front matter and the text is not part of the body.
  EXPECT_EQ(r.body, "Bonjour\n");
}

TEST(Scan, TitleFallsBackToTheFileNameWhenNotSet) {
  test::TempDir site;
  // The scan gets no known codes, so .fr stays in the name and shows up in the title as About.Fr.
  test::write_file(site.path, "pages/about.fr.md", "no title\n");
  // Nothing is left of this name once .md is gone, so the title comes from the folder: k gives K.
  test::write_file(site.path, "pages/k/.md", "---\ntitle: ''\n---\n");
  // The number 0 counts as not set, just like the empty text above, so the file name is used.
  test::write_file(site.path, "pages/zero.md", "---\ntitle: 0\n---\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  ASSERT_EQ(result.records.size(), 3u);
  EXPECT_TRUE(same_value(result.records[0].title, Value("About.Fr")));
  EXPECT_TRUE(same_value(result.records[1].title, Value("Zero")));
  // Index 2 because k is a subfolder, and its files follow those directly in pages.
  EXPECT_EQ(result.records[2].base, "pages/k/");
  EXPECT_TRUE(same_value(result.records[2].title, Value("K")));
}

TEST(Scan, DraftsAreSkippedByTheEmptyValueTest) {
  struct DraftCase {
    const char* draft;
    bool skipped;
  };
  // What counts is whether the parsed value is empty, not what the word means. Plain no is a false
  // boolean and keeps the page, but quoted 'no' is non-empty text and skips it. Likewise [] is
  // empty and keeps the page, while [0] has one element and skips it.
  const DraftCase cases[] = {{"yes", true}, {"true", true}, {"'no'", true}, {"n", true},
                             {"no", false}, {"0", false},   {"", false},    {"''", false},
                             {"[]", false}, {"[0]", true},  {"0.0", false}, {"2024-01-05", true}};
  for (const DraftCase& c : cases) {
    SCOPED_TRACE(c.draft);
    test::TempDir site;
    test::write_file(site.path, "posts/p.md",
                     std::string("---\ndraft: ") + c.draft + "\n---\nassets/x.png\n");
    ScanResult result = scan_and_categorize(site / "posts", site.path, {});
    EXPECT_EQ(result.records.size(), c.skipped ? 0u : 1u);
    // A draft's asset references still count.
    ASSERT_EQ(result.asset_refs.size(), 1u);
    EXPECT_EQ(result.asset_refs[0].file, "posts/p.md");
    EXPECT_EQ(result.asset_refs[0].refs, std::vector<std::string>{"assets/x.png"});
  }
}

// A broken front matter that still marks a draft keeps the page out, as a
// readable one would; one that does not is built without its metadata. Both
// are reported, with the warning every build prints.
TEST(Scan, BrokenFrontMatterIsReportedAndAMarkedDraftLeftOut) {
  test::TempDir site;
  // The quote is never closed, so to the YAML parser the draft line is part of the title. The mark
  // must be found in the raw lines of the front matter instead.
  test::write_file(site.path, "pages/a-draft.md", "---\ntitle: 'Secret\ndraft: yes\n---\nassets/x.png\n");
  test::write_file(site.path, "pages/b-page.md", "---\ntitle: 'Open\ndraft: no\n---\nText\n");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  EXPECT_EQ(files_of(result.records), std::vector<std::string>{"pages/b-page.md"});
  // The title inside the broken front matter is not used; the name b-page gives B Page.
  EXPECT_TRUE(same_value(result.records[0].title, Value("B Page")));
  ASSERT_EQ(result.frontmatter_problems.size(), 2u);
  ASSERT_EQ(result.asset_refs.size(), 1u);  // a draft's references still count
  const std::string reason =
      "while scanning a quoted scalar\n"
      "  in line 2, column 8:\n"
      "    title: 'Secret\n"
      "           ^\n"
      "found unexpected end of stream\n"
      "  in line 3, column 11:\n"
      "    draft: yes\n"
      "              ^";
  EXPECT_EQ(frontmatter_warning(result.frontmatter_problems[0]),
            "Warning: could not read the front matter of pages/a-draft.md (" + reason +
                "); its line 3 marks it a draft, so the page was left out.");
  // Only the ending is compared, since the form of the reason is already checked in full above.
  EXPECT_TRUE(frontmatter_warning(result.frontmatter_problems[1])
                  .ends_with("); the page was built without it."));
}

TEST(Variants, CodeLikeSuffixThatIsNoKnownCode) {
  const std::set<std::string> en_fr{"en", "fr"};
  struct Case {
    std::string base;
    std::set<std::string> codes;
    std::optional<std::string> suffix;
  };
  // The bases have already lost .md and any known code, as identify_variant would leave them.
  // Accepted are two letters, alone or followed by a region such as BR or 419, in any case. One
  // letter, three letters, a digit in the language part, an underscore or a one-letter region are
  // refused, and so is a name with nothing before the point.
  const Case cases[] = {
      {"pages/about.de", en_fr, "de"},
      {"pages/about.de", {}, "de"},
      {"pages/about.pt-BR", en_fr, "pt-BR"},
      {"pages/about.es-419", en_fr, "es-419"},
      {"pages/notes.FR", en_fr, "FR"},         // a known code in other case
      {"pages/notes.Pt-bR", {"pt-BR"}, "Pt-bR"},
      {"pages/about", en_fr, std::nullopt},
      {"pages/about.fr", en_fr, std::nullopt},  // about.fr.fr.md: the suffix is a known code
      {"pages/v1.2", en_fr, std::nullopt},
      {"pages/notes.old", en_fr, std::nullopt},
      {"pages/a.b", en_fr, std::nullopt},
      {"pages/a.d3", en_fr, std::nullopt},
      {"pages/a.pt-B", en_fr, std::nullopt},
      {"pages/a.pt_BR", en_fr, std::nullopt},
      {"pages/de.x/notes", en_fr, std::nullopt},  // a point in a folder name never splits
      {"pages/.de", en_fr, std::nullopt},
      {"pages/k/", en_fr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(code_like_suffix(c.base, c.codes), c.suffix);
  }
}

TEST(Scan, UnreadableFilesStillYieldRecords) {
  test::TempDir site;
  // The front matter alone would be readable, but one invalid byte in the body makes the whole
  // file unreadable: neither its title nor its asset reference is used.
  test::write_file(site.path, "pages/bad.md", "---\ntitle: x\n---\nassets/a.png \xFF\n");
  fs::create_symlink(site / "nowhere.md", site / "pages/broken.md");
  // A plain blocking open of a FIFO for reading waits until a writer appears. None does here, so a
  // scan that opened it that way would hang instead of failing.
  ASSERT_EQ(::mkfifo((site / "pages/fifo.md").c_str(), 0600), 0);
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  EXPECT_EQ(files_of(result.records),
            (std::vector<std::string>{"pages/bad.md", "pages/broken.md", "pages/fifo.md"}));
  for (const ContentRecord& r : result.records) {
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(same_value(r.language, Value("en")));
  }
  // Comes from the file name, as the title x in the file was not taken.
  EXPECT_TRUE(same_value(result.records[0].title, Value("Bad")));
  EXPECT_TRUE(result.asset_refs.empty());
}

TEST(Scan, UnlistableFolderAndUnreadableFileWithoutPermission) {
  test::TempDir site(test::Reach::unprivileged_user);
  test::write_file(site.path, "pages/locked/a.md", "x");
  test::write_file(site.path, "pages/secret.md", "---\ntitle: Kept Away\n---\nassets/s.png");
  test::write_file(site.path, "pages/z/b.md", "x");
  // Permission bits do not hold back root, so the scan below runs as an unprivileged user;
  // otherwise both entries could be read.
  fs::permissions(site / "pages/locked", fs::perms::none);
  fs::permissions(site / "pages/secret.md", fs::perms::none);
  // The findings are flattened into one string, which is what the helper hands back for the
  // comparison below.
  std::string seen = test::as_unprivileged_user([&] {
    ScanResult result = scan_and_categorize(site / "pages", site.path, {});
    std::string out;
    for (const std::string& file : files_of(result.records)) out += file + "\n";
    if (!result.records.empty())
      out += "title " + display_text(result.records[0].title) + ", body [" +
             result.records[0].body + "]\n";
    return out + std::to_string(result.asset_refs.size()) + " asset references\n";
  });
  // Without this, a process other than root could not list the folder, not even to empty it.
  fs::permissions(site / "pages/locked", fs::perms::owner_all);
  // A folder that cannot be listed drops out with its files, but a file that cannot be read keeps
  // its record. Its title is Secret, from the name, and not the Kept Away written inside.
  EXPECT_EQ(seen, "pages/secret.md\npages/z/b.md\ntitle Secret, body []\n0 asset references\n");
}

TEST(Scan, BodyIsCutAtFiveThousandCodePoints) {
  test::TempDir site;
  std::string long_body;
  // This letter takes two bytes in UTF-8, so the text has 6000 code points in 12000 bytes.
  for (int i = 0; i < 6000; ++i) long_body += "é";
  test::write_file(site.path, "posts/long.md", "---\ntitle: L\n---\n" + long_body);
  ScanResult result = scan_and_categorize(site / "posts", site.path, {});
  ASSERT_EQ(result.records.size(), 1u);
  // 5000 code points of two bytes each are 10000 bytes; a limit counted in bytes would stop at
  // half the letters.
  EXPECT_EQ(result.records[0].body, long_body.substr(0, 10000));
}

TEST(Scan, AssetReferencesComeFromTheWholeTextInScanOrder) {
  test::TempDir site;
  test::write_file(site.path, "pages/b.md",
                   "---\nimage: assets/b.png\n---\n![](assets/b.png) assets/c.pdf\n");
  test::write_file(site.path, "pages/a/x.md", "assets/x.png");
  test::write_file(site.path, "pages/none.md", "nothing here");
  ScanResult result = scan_and_categorize(site / "pages", site.path, {});
  ASSERT_EQ(result.asset_refs.size(), 2u);
  EXPECT_EQ(result.asset_refs[0].file, "pages/b.md");
  // assets/b.png stands in the front matter and in the body but is listed once, at its first
  // place.
  EXPECT_EQ(result.asset_refs[0].refs, (std::vector<std::string>{"assets/b.png", "assets/c.pdf"}));
  // b.md comes before a/x.md because files go before subfolders, and none.md has no entry at all
  // rather than an empty one.
  EXPECT_EQ(result.asset_refs[1].file, "pages/a/x.md");
}

// Sets only the three fields that the variant tests look at and leaves the rest at their defaults.
ContentRecord record(const std::string& base, std::optional<std::string> code,
                     const std::string& title) {
  ContentRecord r;
  r.base = base;
  r.code = std::move(code);
  r.title = Value(title);
  return r;
}

TEST(Variants, GroupByBaseKeepsFirstSeenOrder) {
  // The two pages are interleaved, so grouping cannot rely on variants standing next to each
  // other.
  std::vector<ContentRecord> records{
      record("pages/b", std::nullopt, "B"), record("pages/a", "fr", "A fr"),
      record("pages/b", "fr", "B fr"), record("pages/a", std::nullopt, "A")};
  std::vector<VariantGroup> groups = group_by_base(records);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].base, "pages/b");
  EXPECT_EQ(groups[1].base, "pages/a");
  ASSERT_EQ(groups[1].variants.size(), 2u);
  EXPECT_EQ(groups[1].variants[0].first, "fr");
  // A variant points into the caller's vector and is no copy. The records must outlive the groups,
  // and growing the vector in between would leave the pointers dangling.
  EXPECT_EQ(groups[1].variants[0].second, &records[1]);
  EXPECT_EQ(groups[1].variants[1].first, std::nullopt);
  EXPECT_EQ(groups[1].variants[1].second, &records[3]);
}

TEST(Variants, SelectPrimary) {
  std::vector<ContentRecord> fr_de{record("p", "fr", "A"), record("p", "de", "B")};
  std::vector<ContentRecord> none_fr{record("p", std::nullopt, "C"), record("p", "fr", "A")};
  // The group is copied out of the temporary vector, but its pointers still lead into fr_de, which
  // therefore has to stay alive and unchanged.
  VariantGroup g1 = group_by_base(fr_de)[0];
  VariantGroup g2 = group_by_base(none_fr)[0];
  struct Case {
    const VariantGroup& group;
    std::optional<std::string> default_code;
    const char* title;
  };
  // A variant whose code equals the default wins, so de picks B from the first group. Without a
  // match the choice is A in the first group and C in the second, in both cases the first variant;
  // C is also the one without a code. An empty default code gives the same result as none.
  const Case cases[] = {{g1, "en", "A"}, {g1, "de", "B"}, {g1, std::nullopt, "A"},
                        {g2, "fr", "A"}, {g2, "en", "C"}, {g2, std::nullopt, "C"},
                        {g2, "", "C"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_code.value_or("(none)"));
    EXPECT_EQ(display_text(select_primary(c.group, c.default_code).title), c.title);
  }
}

}  // namespace
}  // namespace ustel
