/*
 * Checks that the site registry under HOME is loaded, changed, saved and locked without losing
 * data, and that paths are made absolute with links resolved. The registry tests share a fixture
 * with a temporary HOME; they load a Registry, change it in memory, save it and compare the file
 * byte for byte. Changes through change_registry do the loading and saving themselves, under a
 * lock. The path test stands apart and moves the working directory of the whole process while it
 * runs.
 */
#include "cli/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "site/json_text.h"
#include "support/test_support.h"
#include "util/failure.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// Points HOME at a fresh folder for one test.
struct RegistryTest : ::testing::Test {
  test::TempDir home;
  // Must follow home, since members are initialised in order of declaration and this one reads
  // home.path.
  test::ScopedHome scoped{home.path};
  fs::path file() const { return home / ".config/ustel/sites.json"; }
};

// Builds a site's entry with path before version; the order matters because the saved text keeps
// it.
Value entry(const std::string& path, const std::string& version) {
  Mapping m;
  m.items.emplace_back(Value("path"), Value(path));
  m.items.emplace_back(Value("version"), Value(version));
  return Value(std::move(m));
}

TEST_F(RegistryTest, AbsentFileIsEmptyAndSaveWritesTheExactForm) {
  EXPECT_EQ(registry_file(), file());
  Registry reg = load_registry();
  EXPECT_FALSE(reg.unreadable);
  // An absent file gives a document that already has an empty sites mapping, and is not counted as
  // unreadable.
  EXPECT_EQ(to_json_text(reg.document), "{\n  \"sites\": {}\n}");
  registry_add_site(reg, "blog", entry("/srv/sites/blog", "0.4"));
  save_registry(reg);
  EXPECT_EQ(test::read_file(file()),
            "{\n  \"sites\": {\n    \"blog\": {\n      \"path\": \"/srv/sites/blog\",\n"
            "      \"version\": \"0.4\"\n    }\n  }\n}");
}

TEST_F(RegistryTest, UnknownMembersSurviveInOrder) {
  // Unknown members stand before, inside and after the sites, so losing or moving one at either
  // level changes the saved text.
  test::write_file(home.path, ".config/ustel/sites.json",
                   R"({"before": [1, {"x": null}], "sites": {"a": {"path": "/a", "extra": true, "version": "0.3"}},
                       "after": "z"})");
  Registry reg = load_registry();
  registry_add_site(reg, "b", entry("/b", "0.4"));
  // Removing a name that is not registered changes nothing and raises no error.
  registry_remove_site(reg, "missing");
  save_registry(reg);
  EXPECT_EQ(test::read_file(file()),
            "{\n  \"before\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n"
            "  \"sites\": {\n    \"a\": {\n      \"path\": \"/a\",\n      \"extra\": true,\n"
            "      \"version\": \"0.3\"\n    },\n    \"b\": {\n      \"path\": \"/b\",\n"
            "      \"version\": \"0.4\"\n    }\n  },\n  \"after\": \"z\"\n}");
  reg = load_registry();
  registry_remove_site(reg, "a");
  save_registry(reg);
  EXPECT_EQ(test::read_file(file()),
            "{\n  \"before\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n"
            "  \"sites\": {\n    \"b\": {\n      \"path\": \"/b\",\n      \"version\": \"0.4\"\n    }\n  },\n"
            "  \"after\": \"z\"\n}");
}

TEST_F(RegistryTest, NonAsciiNamesAreEscapedAndReadBack) {
  Registry reg = load_registry();
  // The bytes are U+00E9, U+007F and U+1F600. The last is beyond four hex digits and becomes a
  // surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give d83d and lower ten
  // bits 0x200 give de00.
  registry_add_site(reg, "caf\xc3\xa9\x7f\xf0\x9f\x98\x80", entry("/x", "0.4"));
  save_registry(reg);
  std::string text = test::read_file(file());
  EXPECT_NE(text.find("\"caf\\u00e9\\u007f\\ud83d\\ude00\": {"), std::string::npos) << text;
  Registry back = load_registry();
  ASSERT_EQ(registry_sites(back).items.size(), 1u);
  EXPECT_EQ(*as_text(registry_sites(back).items[0].first), "caf\xc3\xa9\x7f\xf0\x9f\x98\x80");
}

TEST_F(RegistryTest, MalformedSitesMemberIsReplacedNotLost) {
  // A list cannot hold named sites, so it reads as no sites. Adding one puts a mapping in its
  // place, still ahead of keep.
  test::write_file(home.path, ".config/ustel/sites.json", R"({"sites": [1, 2], "keep": 1})");
  Registry reg = load_registry();
  EXPECT_TRUE(registry_sites(reg).items.empty());
  registry_add_site(reg, "a", entry("/a", "0.4"));
  save_registry(reg);
  EXPECT_EQ(test::read_file(file()),
            "{\n  \"sites\": {\n    \"a\": {\n      \"path\": \"/a\",\n      \"version\": \"0.4\"\n    }\n  },\n"
            "  \"keep\": 1\n}");
}

TEST_F(RegistryTest, UnreadableFileIsKeptAsideOnSave) {
  // Broken syntax, a byte order mark before valid JSON, and a name that is not UTF-8. The rounds
  // share one HOME, so each save must also replace the .bak of the round before.
  for (const char* bad : {"{broken", "\xEF\xBB\xBF{\"sites\": {}}", "{\"sites\": {\"\xff\": 1}}"}) {
    test::write_file(home.path, ".config/ustel/sites.json", bad);
    Registry reg = load_registry();
    EXPECT_TRUE(reg.unreadable);
    EXPECT_TRUE(registry_sites(reg).items.empty());
    registry_add_site(reg, "a", entry("/a", "0.4"));
    save_registry(reg);
    EXPECT_EQ(test::read_file(home / ".config/ustel/sites.json.bak"), bad);
    EXPECT_FALSE(load_registry().unreadable);
  }
}

TEST_F(RegistryTest, ChangesTakeTheLockAndApplyToTheRegistryAsItIsNow) {
  using std::chrono::milliseconds;
  {
    RegistryLock held = lock_registry();
    EXPECT_TRUE(fs::exists(home / ".config/ustel/sites.json.lock"));
    // A flock belongs to an open file, so a second lock taken in this process
    // waits as another process's would.
    const std::pair<milliseconds, std::string> waits[] = {{milliseconds(20), "20 milliseconds"},
                                                          {milliseconds(0), "0 seconds"}};
    for (const auto& [wait, text] : waits) {
      try {
        // The callback must not run at all here; with a wait of 0 the error comes without waiting
        // for the holder.
        change_registry([](Registry&) { ADD_FAILURE() << "changed without the lock"; }, wait);
        ADD_FAILURE() << "no error";
      } catch (const CommandError& e) {
        EXPECT_EQ(e.message, "The registry is locked by another ustel process (" +
                                 (home / ".config/ustel/sites.json.lock").string() +
                                 "); gave up after waiting " + text + ".");
      }
    }
    EXPECT_FALSE(fs::exists(file()));
  }
  // Released: a change that fails saves nothing; others are applied to what
  // the file holds when they run, not to an earlier reading.
  EXPECT_THROW(change_registry([](Registry&) { throw CommandError{"no"}; }), CommandError);
  EXPECT_FALSE(fs::exists(file()));
  // Read before both changes and never saved. The second change keeps site a only because it reads
  // the file anew.
  Registry earlier = load_registry();
  change_registry([](Registry& reg) { registry_add_site(reg, "a", entry("/a", "0.4")); });
  change_registry([](Registry& reg) { registry_add_site(reg, "b", entry("/b", "0.4")); });
  Registry now = load_registry();
  ASSERT_EQ(registry_sites(now).items.size(), 2u);
  EXPECT_TRUE(registry_sites(earlier).items.empty());
}

TEST(AbsoluteResolved, MakesAbsoluteAndResolvesLinks) {
  test::TempDir dir;
  fs::create_directories(dir / "real/sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The working directory belongs to the whole process, so it is put back before dir goes away.
  fs::path old = fs::current_path();
  fs::current_path(dir.path);
  EXPECT_EQ(absolute_resolved("link/sub"), dir / "real/sub");
  EXPECT_EQ(absolute_resolved("./link/../real/missing"), dir / "real/missing");
  // The link is resolved even though the rest of the path does not exist; the missing part is kept
  // as written.
  EXPECT_EQ(absolute_resolved("link/not/there"), dir / "real/not/there");
  fs::current_path(old);
}

}  // namespace
}  // namespace ustel
