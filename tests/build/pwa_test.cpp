/*
 * Checks which site files go into the service worker's cache list, and what the written
 * manifest.json and service-worker.js hold. The list tests call precache_list on a temporary
 * folder, while the others run generate_pwa, a full build or the build stage and read the results
 * back from disk. Cache tests compare the name found in the worker's text, so they never need to
 * know how it is computed. Several tests change one folder step by step, so the order of their
 * steps matters.
 */
#include "build/pwa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "build/pipeline.h"
#include "support/test_support.h"
#include "util/console.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

// The pairs go into the mapping in the order given, with no check for a repeated key.
Value map_of(std::vector<std::pair<Value, Value>> items) {
  Mapping m;
  m.items = std::move(items);
  return m;
}

using Paths = std::vector<std::string>;

// Expected at the head of each list whether or not the files exist. The tests compare whole
// vectors, so the order counts too.
const Paths FIXED = {"index.html", "config.yml", "nav.yml", "search.json"};

Paths fixed_then(const Paths& rest) {
  Paths out = FIXED;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Runs generate_pwa and returns what it printed.
std::string generate(const fs::path& site, const Value& cfg) {
  // GoogleTest allows only one stdout capture at a time, so a caller must not have one open
  // already.
  testing::internal::CaptureStdout();
  generate_pwa(site, cfg);
  return testing::internal::GetCapturedStdout();
}

// Returns the text between the quotes, or an empty string if the worker has no such line. The
// match holds iterators into the worker text, so that text has to be a named string that outlives
// it.
std::string cache_name_of(const fs::path& site) {
  std::string worker = read_file(site / "service-worker.js");
  std::smatch m;
  if (!std::regex_search(worker, m, std::regex("const CACHE_NAME = '([^']*)';"))) return "";
  return m[1];
}

}  // namespace

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class PrecacheList : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(PrecacheList, FixedPathsThenContentFoldersInComponentOrder) {
  for (const char* f :
       {"pages/a-b.md", "pages/a/x.md", "pages/.hidden.md", "pages/.secret/y.md", "posts/p.md",
        "assets/images/.gitkeep", "assets/z.css", "manifest.json", "README.md", "other/x.md"})
    write_file(dir.path, f, "x");
  // Paths are ordered folder by folder, not as plain strings. As strings, pages/a-b.md would come
  // first because '-' sorts before '/'; by component, "a" is a prefix of "a-b.md" and so
  // pages/a/x.md leads. Dot files are kept, while manifest.json, README.md and other/x.md are left
  // out.
  EXPECT_EQ(precache_list(dir.path, Mapping{}),
            fixed_then({"pages/.hidden.md", "pages/.secret/y.md", "pages/a/x.md", "pages/a-b.md",
                        "posts/p.md", "assets/images/.gitkeep", "assets/z.css"}));
}

TEST_F(PrecacheList, WithoutContentFoldersOnlyTheFixedPaths) {
  EXPECT_EQ(precache_list(dir.path, Mapping{}), FIXED);
}

TEST_F(PrecacheList, LinksToFilesCountLinksToFoldersAreNotFollowed) {
  write_file(dir.path, "pages/real.md", "x");
  write_file(dir.path, "elsewhere/deep.md", "x");
  // A link target is resolved from the folder that holds the link, so this one means
  // pages/real.md.
  fs::create_symlink("real.md", dir / "pages/b-link.md");
  // No gone.md exists, yet the link is expected in the list: an entry does not depend on its
  // target being there.
  fs::create_symlink("gone.md", dir / "pages/c-broken.md");
  fs::create_symlink("../elsewhere", dir / "pages/d-dirlink");
  // Neither pages/d-dirlink nor the deep.md behind it may appear.
  EXPECT_EQ(precache_list(dir.path, Mapping{}),
            fixed_then({"pages/b-link.md", "pages/c-broken.md", "pages/real.md"}));
}

TEST_F(PrecacheList, ThemeIsListedOnceRightAfterTheFixedPaths) {
  write_file(dir.path, "assets/theme.yml", "x");
  write_file(dir.path, "assets/a.css", "x");
  write_file(dir.path, "themes/t.yml", "x");
  // The file has to exist for the index.html case below. Otherwise that theme could be left out
  // for being missing, and the case would not show that a fixed path is not listed twice.
  write_file(dir.path, "index.html", "x");
  struct Case {
    Value theme;
    Paths expected;
  };
  // A theme that exists moves up behind the four fixed paths and is not repeated at its sorted
  // place: assets/theme.yml then comes before assets/a.css. themes/t.yml lies outside the content
  // folders, so only the setting brings it in. A missing theme is dropped, unlike a missing fixed
  // path.
  std::vector<Case> cases = {
      {"assets/theme.yml", fixed_then({"assets/theme.yml", "assets/a.css"})},
      {"themes/t.yml", fixed_then({"themes/t.yml", "assets/a.css", "assets/theme.yml"})},
      {"index.html", fixed_then({"assets/a.css", "assets/theme.yml"})},
      {"themes/missing.yml", fixed_then({"assets/a.css", "assets/theme.yml"})},
      {"", fixed_then({"assets/a.css", "assets/theme.yml"})},
      // A theme that is not text names no file.
      {make_integer(1), fixed_then({"assets/a.css", "assets/theme.yml"})},
      {Sequence{"themes/t.yml"}, fixed_then({"assets/a.css", "assets/theme.yml"})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(precache_list(dir.path, map_of({{"theme", c.theme}})), c.expected)
        << testing::PrintToString(c.expected);
}

class GeneratePwa : public ::testing::Test {
 protected:
  TempDir dir;
  // Sets the console's terminal state by hand, so the exact output compared below does not depend
  // on where the tests run.
  void SetUp() override { set_stdout_is_terminal(false); }
};

TEST_F(GeneratePwa, ManifestSettingsAndFallbacks) {
  const std::string icons =
      "  \"icons\": [\n"
      "    {\n"
      "      \"src\": \"assets/images/favicon.png\",\n"
      "      \"sizes\": \"192x192\",\n"
      "      \"type\": \"image/png\",\n"
      "      \"purpose\": \"any\"\n"
      "    },\n"
      "    {\n"
      "      \"src\": \"assets/images/favicon.png\",\n"
      "      \"sizes\": \"512x512\",\n"
      "      \"type\": \"image/png\",\n"
      "      \"purpose\": \"any\"\n"
      "    }\n"
      "  ]\n";
  // The values are pasted in as they are, so callers pass finished JSON: text with its quotes, or
  // a bare null or 12. The icons member brings its own indentation and line end, and no line break
  // follows the closing brace.
  auto manifest = [](const std::string& name, const std::string& short_name,
                     const std::string& colour, const std::string& icons_member) {
    return "{\n  \"id\": \"/\",\n  \"name\": " + name + ",\n  \"short_name\": " + short_name +
           ",\n  \"start_url\": \"./\",\n  \"display\": \"standalone\",\n  \"background_color\": "
           "\"#ffffff\",\n"
           "  \"theme_color\": " +
           colour + ",\n" + icons_member + "}";
  };
  struct Case {
    const char* name;
    Value cfg;
    bool icon_file;
    std::string expected;
  };
  // A key that is present wins even when its value is null: with pwa-name null and sitename "S",
  // the name is null. The short name falls back to the resolved name, so it is null there too and
  // not "S". Only absent keys lead on to sitename and then to "Ustel Site".
  std::vector<Case> cases = {
      {"sitename only", map_of({{"sitename", "Handbook"}}), false,
       manifest("\"Handbook\"", "\"Handbook\"", "\"#2563EB\"", "  \"icons\": []\n")},
      {"icon present", map_of({{"sitename", "Handbook"}}), true,
       manifest("\"Handbook\"", "\"Handbook\"", "\"#2563EB\"", icons)},
      {"nothing set", Mapping{}, false,
       manifest("\"Ustel Site\"", "\"Ustel Site\"", "\"#2563EB\"", "  \"icons\": []\n")},
      {"present nulls win",
       map_of({{"pwa-name", Null{}}, {"sitename", "S"}, {"pwa-colour", Null{}}}), false,
       manifest("null", "null", "null", "  \"icons\": []\n")},
      {"own names, kinds and non-ASCII kept",
       map_of({{"pwa-name", "Café \"Ü\""},
               {"pwa-shortname", make_integer(12)},
               {"pwa-colour", "red"}}),
       false, manifest("\"Café \\\"Ü\\\"\"", "12", "\"red\"", "  \"icons\": []\n")},
      {"sitename null", map_of({{"sitename", Null{}}}), false,
       manifest("null", "null", "\"#2563EB\"", "  \"icons\": []\n")},
      {"favicon names a missing file", map_of({{"favicon", "other.png"}}), true,
       manifest("\"Ustel Site\"", "\"Ustel Site\"", "\"#2563EB\"", "  \"icons\": []\n")},
  };
  for (const Case& c : cases) {
    // All cases share one folder, so the icon written for one would otherwise still be found by
    // the next.
    fs::remove_all(dir / "assets");
    if (c.icon_file) write_file(dir.path, "assets/images/favicon.png", "png");
    generate(dir.path, c.cfg);
    EXPECT_EQ(read_file(dir / "manifest.json"), c.expected) << c.name;
  }
}

TEST_F(GeneratePwa, IconPathUsesTheFaviconNameWhateverItsKind) {
  write_file(dir.path, "assets/images/logo.svg", "<svg/>");
  // A null favicon is looked up under the name None, so a file called that must exist for an icon
  // to be listed.
  write_file(dir.path, "assets/images/None", "x");
  struct Case {
    Value favicon;
    std::string src;
  };
  for (const Case& c :
       std::vector<Case>{{"logo.svg", "assets/images/logo.svg"}, {Null{}, "assets/images/None"}}) {
    generate(dir.path, map_of({{"favicon", c.favicon}}));
    std::string m = read_file(dir / "manifest.json");
    // The text searched for runs from src to type without a gap, which ties the path to the
    // 512x512 entry.
    EXPECT_NE(m.find("\"src\": \"" + c.src +
                     "\",\n      \"sizes\": \"512x512\",\n      \"type\": \"image/png\""),
              std::string::npos)
        << m;
  }
}

TEST_F(GeneratePwa, WorkerTextAndStageLines) {
  write_file(dir.path, "pages/é.md", "x");
  std::string out = generate(dir.path, Mapping{});
  std::string name = cache_name_of(dir.path);
  // An assertion that stops the test, because the name is pasted into both expected texts below.
  ASSERT_TRUE(std::regex_match(name, std::regex("ustel-[0-9a-f]{8}"))) << name;
  EXPECT_EQ(out, "  Wrote manifest.json\n  Wrote service-worker.js (cache: " + name + ")\n");
  // Compares the whole worker byte for byte. Each cache.add has its own catch since a listed file
  // may be missing, and one rejection would otherwise fail the whole install. Activation deletes
  // every cache with another name, so a new name is what clears out old copies.
  EXPECT_EQ(read_file(dir / "service-worker.js"),
            "// ustel service worker \u2014 generated by ustel build\n"
            "const CACHE_NAME = '" +
                name + "';\n" +
                R"(const PRECACHE_URLS = [
  "index.html",
  "config.yml",
  "nav.yml",
  "search.json",
  "pages/é.md"
];

self.addEventListener('install', event => {
  event.waitUntil(
    caches.open(CACHE_NAME).then(cache => Promise.all(PRECACHE_URLS.map(url => cache.add(url).catch(() => {}))))
  );
  self.skipWaiting();
});

self.addEventListener('activate', event => {
  event.waitUntil(
    caches.keys().then(keys =>
      Promise.all(keys.filter(k => k !== CACHE_NAME).map(k => caches.delete(k)))
    )
  );
  self.clients.claim();
});

self.addEventListener('fetch', event => {
  if (event.request.method !== 'GET') return;
  event.respondWith(
    caches.match(event.request).then(cached => cached || fetch(event.request).catch(error => {
      if (event.request.mode !== 'navigate') throw error;
      return caches.match('index.html').then(page => page || Promise.reject(error));
    }))
  );
});
)");
}

// The cache name follows the listed files' paths and contents, so a changed
// page reaches returning visitors instead of being served from the old cache.
TEST_F(GeneratePwa, CacheNameChangesExactlyWhenCachedFilesChange) {
  write_file(dir.path, "index.html", "<html>");
  write_file(dir.path, "config.yml", "# ustel v0.4\n");
  write_file(dir.path, "pages/a.md", "alpha");
  write_file(dir.path, "assets/big.bin", std::string(300000, 'b'));
  generate(dir.path, Mapping{});
  const std::string first = cache_name_of(dir.path);
  generate(dir.path, Mapping{});
  // By now the folder also holds the manifest and worker of the first run. They are not in the
  // list, so they must not affect the name.
  EXPECT_EQ(cache_name_of(dir.path), first) << "same site, same name";

  write_file(dir.path, "README.md", "not cached");
  write_file(dir.path, "other/page.md", "not cached");
  generate(dir.path, Mapping{});
  EXPECT_EQ(cache_name_of(dir.path), first) << "files outside the list do not count";
  // search.json is made from listed files by the build that names the
  // cache: its part is the tool's version, never its bytes.
  write_file(dir.path, "search.json", "[\"anything\"]");
  generate(dir.path, Mapping{});
  EXPECT_EQ(cache_name_of(dir.path), first) << "search.json follows the files it is made from";

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The steps build on each other: new.md must exist before it is renamed, and b.md before it is
  // removed. The empty nav.yml shows that an empty file differs from a missing one. Splitting
  // "alphA" into "alph" and "A" keeps the joined bytes the same, so the name must also reflect
  // which file holds what.
  std::vector<Change> changes = {
      {"edit of the same length", [&] { write_file(dir.path, "pages/a.md", "alphA"); }},
      {"edit deep in a large file",
       [&] {
         std::string big(300000, 'b');
         // Close to the end of the 300000 bytes, so a digest of only the first part would miss it.
         big[290000] = 'c';
         write_file(dir.path, "assets/big.bin", big);
       }},
      {"fixed path appears", [&] { write_file(dir.path, "nav.yml", ""); }},
      {"file added", [&] { write_file(dir.path, "posts/new.md", ""); }},
      {"file renamed", [&] { fs::rename(dir / "posts/new.md", dir / "posts/renamed.md"); }},
      {"content moved between files",
       [&] {
         write_file(dir.path, "pages/a.md", "alph");
         write_file(dir.path, "pages/b.md", "A");
       }},
      {"file removed", [&] { fs::remove(dir / "pages/b.md"); }},
      {"config edited", [&] { write_file(dir.path, "config.yml", "# ustel v0.4\nx: 1\n"); }},
  };
  // Each name is checked against all earlier ones, not just the one before, because insert reports
  // false for a name already in the set.
  std::set<std::string> names = {first};
  for (const Change& c : changes) {
    c.apply();
    generate(dir.path, Mapping{});
    std::string name = cache_name_of(dir.path);
    EXPECT_TRUE(names.insert(name).second) << c.name << " gave an earlier name " << name;
  }
}

// A build takes the pages' digests from its scan and nav.yml's from its
// writing, instead of reading them again: the name must be the one the
// files on disk give, whatever the files hold.
TEST_F(GeneratePwa, BuildNamesTheCacheAsTheFilesOnDiskDo) {
  write_file(dir.path, "config.yml",
             "# ustel v0.4\npwa: yes\ncategories-use: yes\n"
             "default-category:\n  code: en\ncategories:\n  - code: fr\n");
  write_file(dir.path, "index.html", "<html>");
  // These files hold bytes that reading as text could alter: CRLF and lone CR line ends, and
  // further down a byte that is not valid UTF-8. A digest of converted text would differ from one
  // of the file itself.
  write_file(dir.path, "pages/crlf.md", "---\r\ntitle: A\r\n---\r\nbody\r\n");
  write_file(dir.path, "pages/crlf.fr.md", "---\rtitle: B\r---\rcorps\r");
  write_file(dir.path, "pages/draft.md", "---\ndraft: yes\n---\nhidden\n");
  write_file(dir.path, "pages/latin1.md", "caf\xE9\n");
  // On POSIX a backslash is an ordinary character in a file name, so this is a file directly in
  // pages/sub, distinct from the b.md in the folder a below.
  write_file(dir.path, "pages/sub/a\\b.md", "backslash\n");
  write_file(dir.path, "pages/sub/a/b.md", "slash\n");
  write_file(dir.path, "pages/sub/image.png", "\x89PNG");
  write_file(dir.path, "posts/2024/p.md", std::string(100000, 'p') + "\r\n");
  write_file(dir.path, "assets/x.bin", "x");
  testing::internal::CaptureStdout();
  BuildState state = run_build(dir.path);
  testing::internal::GetCapturedStdout();
  const std::string built = cache_name_of(dir.path);
  // This second run is given only the folder and the settings, so it has no digests from the build
  // to lean on. It uses the build's own settings because they can affect the list.
  generate(dir.path, state.cfg);
  EXPECT_EQ(cache_name_of(dir.path), built);
}

TEST_F(GeneratePwa, NamedPipeUnderAssetsIsListedButNeverRead) {
  fs::create_directories(dir / "assets");
  // Opening a pipe for reading waits until something opens it for writing, and nothing here does.
  // Code that tried to read it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "assets/pipe").c_str(), 0600), 0);
  generate(dir.path, Mapping{});
  EXPECT_TRUE(std::regex_match(cache_name_of(dir.path), std::regex("ustel-[0-9a-f]{8}")));
  EXPECT_NE(read_file(dir / "service-worker.js").find("\"assets/pipe\""), std::string::npos);
}

TEST_F(GeneratePwa, StageRunsOnlyWhenTheFlagIsOn) {
  write_file(dir.path, "manifest.json", "old manifest");
  write_file(dir.path, "service-worker.js", "old worker");
  BuildState state;
  state.site_path = dir.path;
  // Only the boolean true turns the stage on; the text "on" and the number 1 do not.
  for (Value flag : {Value{false}, Value{Null{}}, Value{"on"}, Value{make_integer(1)}}) {
    state.cfg = map_of({{"pwa", flag}});
    testing::internal::CaptureStdout();
    run_pwa_stage(state.site_path, state.cfg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  state.cfg = Mapping{};
  run_pwa_stage(state.site_path, state.cfg);
  // Checked after all the runs that must do nothing, including the one without a pwa key, so a
  // write by any of them would show here.
  EXPECT_EQ(read_file(dir / "manifest.json"), "old manifest");
  EXPECT_EQ(read_file(dir / "service-worker.js"), "old worker");

  state.cfg = map_of({{"pwa", true}});
  testing::internal::CaptureStdout();
  run_pwa_stage(state.site_path, state.cfg);
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(read_file(dir / "manifest.json"), "old manifest");
}

}  // namespace ustel::test
