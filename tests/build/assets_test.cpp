/*
 * Exercises the check that references to files under assets/ lead to something on disk, from
 * collecting them to printing the warnings. The fixture gives a test an empty config, into which
 * it puts references, perhaps a theme file, and the scanned references of pages and posts. These
 * go to validate_assets, whose texts are compared whole, so wording and order both count. Separate
 * tests compare path_order_less with a plain byte loop and the indexed form of the warnings with
 * their texts.
 */
#include "build/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string_view>

#include "content/scan.h"
#include "support/test_support.h"
#include "util/console.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

using Refs = std::vector<std::pair<std::string, std::string>>;

Value map_of(std::vector<std::pair<Value, Value>> items) {
  Mapping m;
  m.items = std::move(items);
  return m;
}

}  // namespace

// A text counts only when it begins with exactly "assets/", and then the whole text is the
// reference, with any query or trailing words. Mappings and sequences are entered; a set is not.
TEST(CollectYamlAssets, WalksValuesOfMappingsAndSequencesInOrder) {
  struct Case {
    const char* name;
    Value val;
    Refs expected;
  };
  std::vector<Case> cases = {
      {"plain text", "assets/x.png", {{"assets/x.png", "src"}}},
      {"text kept whole", "assets/logo.png?v=2 big", {{"assets/logo.png?v=2 big", "src"}}},
      {"dot prefix is no reference", "./assets/x.png", {}},
      {"root prefix is no reference", "/assets/x.png", {}},
      {"upper case is no reference", "Assets/x.png", {}},
      {"prefix not at start", "see assets/x.png", {}},
      {"other kinds ignored", make_integer(7), {}},
      {"keys are not inspected",
       map_of({{"assets/key.png", "assets/value.png"}, {"k", "plain"}}),
       {{"assets/value.png", "src"}}},
      {"nested in document order",
       map_of({{"a", Sequence{"assets/1", map_of({{"b", "assets/2"}}), Sequence{"assets/3"}}},
               {"c", "assets/4"}}),
       {{"assets/1", "src"}, {"assets/2", "src"}, {"assets/3", "src"}, {"assets/4", "src"}}},
      {"a set is another kind", Set{{"assets/in-set"}}, {}},
  };
  for (const Case& c : cases) {
    // The list starts with an entry from earlier, so a collector that cleared or reordered its
    // output instead of appending would fail every case.
    Refs out = {{"earlier", "kept"}};
    _collect_yaml_assets(c.val, "src", out);
    Refs expected = {{"earlier", "kept"}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.name;
  }
}

// What the asset check is given.
struct AssetInputs {
  fs::path site_path;
  Value cfg;
  ScanResult pages, posts;
};

class ValidateAssets : public ::testing::Test {
 protected:
  TempDir dir;
  AssetInputs state;
  void SetUp() override {
    state.site_path = dir.path;
    state.cfg = Mapping{};
  }
  void add_refs(ScanResult& scan, const std::string& file, std::vector<std::string> refs) {
    scan.asset_refs.push_back({file, std::move(refs)});
  }
};

TEST_F(ValidateAssets, ReportsMissingReferencesBySourceInCollectionOrder) {
  write_file(dir.path, "assets/here.png", "x");
  // A folder satisfies a reference too: the config's assets/folder gives no warning.
  fs::create_directories(dir / "assets/folder");
  write_file(dir.path, "theme.yml", "font: assets/fonts/missing.woff2\nlogo: assets/here.png\n");
  // Only the first value is reported for config.yml. assets/as-key.png is a key, and theme.yml is
  // followed as the theme and contributes its missing font under its own name.
  state.cfg = map_of({{"logo", "assets/cfg-missing.png"},
                      {"dir", "assets/folder"},
                      {"assets/as-key.png", "x"},
                      {"theme", "theme.yml"}});
  // Scan order puts a folder's files before its subfolders; the check wants
  // path order, where pages/a/x.md comes before pages/a-b.md.
  add_refs(state.pages, "pages/a-b.md", {"assets/ab.png"});
  add_refs(state.pages, "pages/z.md", {});
  // assets/ax.png stands twice here and gives one warning, while posts/p.md below gives another,
  // since repeats are dropped within a source and not between sources.
  add_refs(state.pages, "pages/a/x.md", {"assets/ax.png", "assets/here.png", "assets/ax.png"});
  add_refs(state.posts, "posts/p.md", {"assets/ax.png"});

  EXPECT_EQ(
      validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs),
      (std::vector<std::string>{
          "Warning: asset not found: assets/cfg-missing.png\n  Referenced in: config.yml",
          "Warning: asset not found: assets/fonts/missing.woff2\n  Referenced in: theme.yml",
          "Warning: asset not found: assets/ax.png\n  Referenced in: pages/a/x.md",
          "Warning: asset not found: assets/ab.png\n  Referenced in: pages/a-b.md",
          "Warning: asset not found: assets/ax.png\n  Referenced in: posts/p.md",
      }));
}

TEST_F(ValidateAssets, EachPathIsReportedOncePerSource) {
  // A theme kept among the pages names its references twice: as the theme
  // and as a Markdown file.
  write_file(dir.path, "pages/theme.md", "logo: assets/logo.png\nicon: assets/logo.png\n");
  state.cfg = map_of({{"theme", "pages/theme.md"}, {"a", "assets/c.png"}, {"b", "assets/c.png"}});
  // assets/logo.png was already reported for pages/theme.md when the theme was read, so only
  // assets/other.png is new from the scan.
  add_refs(state.pages, "pages/theme.md", {"assets/logo.png", "assets/other.png"});
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("assets/" + std::to_string(i % 20));
  add_refs(state.pages, "pages/many.md", many);
  std::vector<std::string> expected = {
      "Warning: asset not found: assets/c.png\n  Referenced in: config.yml",
      "Warning: asset not found: assets/logo.png\n  Referenced in: pages/theme.md",
  };
  // Within a file the order is that of first mention, so assets/2 comes before assets/10, which
  // sorting as text would reverse.
  for (int i = 0; i < 20; ++i)
    expected.push_back("Warning: asset not found: assets/" + std::to_string(i) +
                       "\n  Referenced in: pages/many.md");
  // Comes last although its source already appeared: the scanned files are taken after the config
  // and the theme, and pages/many.md orders before pages/theme.md.
  expected.push_back("Warning: asset not found: assets/other.png\n  Referenced in: pages/theme.md");
  EXPECT_EQ(
      validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs),
      expected);
}

TEST_F(ValidateAssets, PathOrderComparesComponents) {
  // After pages/a the next byte decides: "/" ranks below "-", and "-" below ".", so the order is
  // a/x.md, a-b.md, a.md. Upper case precedes lower case, and files and subfolders mix, with
  // sub/deeper/q.md between sub/a.md and sub/z.md.
  for (const char* file :
       {"pages/b.md", "pages/a.md", "pages/a-b.md", "pages/Sub2/x.md", "pages/a/x.md",
        "pages/sub/a.md", "pages/sub/z.md", "pages/sub/deeper/q.md", "pages/.hidden.md"})
    add_refs(state.pages, file, {std::string("assets/") + file});
  std::vector<std::string> sources;
  // The source is what follows the last space of a warning, which works because none of these file
  // names holds a space.
  for (const std::string& w :
       validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs))
    sources.push_back(w.substr(w.rfind(' ') + 1));
  EXPECT_EQ(sources,
            (std::vector<std::string>{"pages/.hidden.md", "pages/Sub2/x.md", "pages/a/x.md",
                                      "pages/a-b.md", "pages/a.md", "pages/b.md", "pages/sub/a.md",
                                      "pages/sub/deeper/q.md", "pages/sub/z.md"}));
}

// Paths of long shared beginnings, compared eight bytes at a time: the same
// order as byte by byte with "/" below every other byte.
TEST(PathOrder, LongPathsOrderAsByteByByte) {
  auto by_bytes = [](std::string_view a, std::string_view b) {
    // The unsigned cast keeps bytes from 0x80 up above ASCII where char is signed: 0xc3 ranks 196.
    // Adding one leaves 0 to "/" alone.
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (a[i] != b[i]) return rank(a[i]) < rank(b[i]);
    // With no differing byte the shorter path comes first; equal paths are not less than each
    // other.
    return a.size() < b.size();
  };
  // The first piece is 14 bytes, so two paths that start with it share more than eight, and the
  // two-byte character brings in bytes above 0x7f.
  const std::string_view pieces[] = {"pages/guide-3/", "intro", "/", "-", "a",
                                     "\xc3\xbc",       ".md",   "0"};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 8);
  auto path = [&] {
    std::string p;
    for (int k = length(random); k > 0; --k) p += pieces[piece(random)];
    return p;
  };
  for (int n = 0; n < 20000; ++n) {
    // Every fourth pair makes b an extension of a, so that one path ending inside the other is
    // tried often.
    std::string a = path(), b = n % 4 ? path() : a + std::string(pieces[piece(random)]);
    ASSERT_EQ(path_order_less(a, b), by_bytes(a, b)) << a << " | " << b;
    ASSERT_EQ(path_order_less(b, a), by_bytes(b, a)) << b << " | " << a;
  }
}

TEST_F(ValidateAssets, ThemeIsReadOnlyWhenItIsAnExistingReadableYamlText) {
  write_file(dir.path, "themes/broken.yml", "a: [unclosed\n");
  // 0xe9 followed by a dot is not valid UTF-8, so this theme contributes no references.
  write_file(dir.path, "themes/latin1.yml", "a: assets/\xe9.png\n");
  write_file(dir.path, "themes/list.yml", "- assets/l.png\n");
  write_file(dir.path, "themes/empty.yml", "");
  // This file exists so that an integer theme turned into the text 2024 would find it and report
  // assets/number.png.
  write_file(dir.path, "2024", "a: assets/number.png\n");
  fs::create_directories(dir / "themes/folder.yml");
  struct Case {
    Value theme;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"themes/list.yml",
       {"Warning: asset not found: assets/l.png\n  Referenced in: themes/list.yml"}},
      // A leading "/" means the site's root, not the machine's.
      {"/themes/list.yml",
       {"Warning: asset not found: assets/l.png\n  Referenced in: /themes/list.yml"}},
      {"themes/missing.yml", {}},
      {"themes/broken.yml", {}},
      {"themes/latin1.yml", {}},
      {"themes/empty.yml", {}},
      {"themes/folder.yml", {}},
      {"", {}},
      // Only a text names a theme file.
      {make_integer(2024), {}},
      {Sequence{"themes/list.yml"}, {}},
  };
  for (const Case& c : cases) {
    state.cfg = map_of({{"theme", c.theme}});
    EXPECT_EQ(
        validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs),
        c.expected)
        << testing::PrintToString(c.expected);
  }
}

TEST_F(ValidateAssets, LinkToAMissingTargetIsMissing) {
  fs::create_directories(dir / "assets");
  fs::create_symlink("nowhere.png", dir / "assets/link.png");
  // Resolved from the link's own folder, so ../pages is the site's pages folder, made on the next
  // line; the reference is found with and without the trailing slash.
  fs::create_symlink("../pages", dir / "assets/dirlink");
  fs::create_directories(dir / "pages");
  add_refs(state.pages, "pages/a.md", {"assets/link.png", "assets/dirlink", "assets/dirlink/"});
  EXPECT_EQ(
      validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs),
      (std::vector<std::string>{
          "Warning: asset not found: assets/link.png\n  Referenced in: pages/a.md"}));
}

TEST_F(ValidateAssets, StagePrintsEachWarningAsOneYellowMessage) {
  add_refs(state.posts, "posts/p.md", {"assets/a", "assets/b"});
  // Forces the terminal state to get the colour codes; it is put back to false afterwards because
  // the setting outlives this test.
  set_stdout_is_terminal(true);
  testing::internal::CaptureStdout();
  print_asset_warnings(
      validate_assets(state.site_path, state.cfg, state.pages.asset_refs, state.posts.asset_refs));
  std::string out = testing::internal::GetCapturedStdout();
  set_stdout_is_terminal(false);
  EXPECT_EQ(out,
            "\x1b[33mWarning: asset not found: assets/a\n  Referenced in: posts/p.md\x1b[0m\n"
            "\x1b[33mWarning: asset not found: assets/b\n  Referenced in: posts/p.md\x1b[0m\n");
}

// Warnings held by index give each one's own text, in order, a source named
// again after another and a path named twice included; printed, they are the
// same bytes as those texts printed, and as many warnings.
TEST(AssetWarnings, HeldWarningsGiveTheirTextsAndPrintAsThem) {
  // Three distinct assets make five warnings. The last pair repeats the first and both are kept,
  // so dropping repeats is not this holder's work.
  const Refs added = {{"assets/a.png", "pages/x.md"},
                      {"assets/b.png", "pages/x.md"},
                      {"assets/a.png", "pages/y.md"},
                      {"assets/c.png", "pages/x.md"},
                      {"assets/a.png", "pages/x.md"}};
  AssetWarnings held;
  std::vector<std::string> texts;
  for (const auto& [asset, source] : added) {
    add_asset_warning(held, asset, source);
    texts.push_back(asset_warning(asset, source));
  }
  EXPECT_EQ(held.assets.size(), 3u);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string text;
    append_asset_warning(text, held, i);
    EXPECT_EQ(text, texts[i]) << i;
  }
  size_t before = warning_count();
  testing::internal::CaptureStdout();
  print_asset_warnings(held);
  std::string from_held = testing::internal::GetCapturedStdout();
  EXPECT_EQ(warning_count() - before, texts.size());
  testing::internal::CaptureStdout();
  print_asset_warnings(texts);
  EXPECT_EQ(from_held, testing::internal::GetCapturedStdout());
}

}  // namespace ustel::test
