/*
 * Checks how a site's version is found and judged. find_version_marker looks for the marker in one
 * line, read_site_version applies it to the first line of config.yml, and version_status compares
 * the version found with the tool's own. The version travels as text, in the digits the site
 * wrote.
 */
#include "site/version.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel {
namespace {

// The package takes its version from the project; the tool's own constant
// must say the same.
TEST(VersionMarker, ToolVersionIsTheProjectVersion) {
  EXPECT_STREQ(CLI_VERSION, USTEL_PROJECT_VERSION);
}

TEST(VersionMarker, FoundOnTheFirstLine) {
  // Case does not matter and the marker may stand anywhere in the line. Two numbers are taken, so
  // v0.4.1 gives 0.4. A failed start such as "ustel vx" does not end the search, but the space
  // before v and digits on both sides of the dot are required.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"# ustel v0.4", "0.4"},
      {"# USTEL V0.4.1 starter", "0.4"},
      {"title: x # ustel v12.30 trailing", "12.30"},
      {"ustel v0.04", "0.04"},
      {"uſtel v0.4", "0.4"},                       // long s folds to s
      {"ustel v\xd9\xa0.\xd9\xa4", "\xd9\xa0.\xd9\xa4"},  // Arabic-Indic digits kept as written
      {"ustel vx ustel v1.2", "1.2"},
      {"ustel v0.", std::nullopt},
      {"ustel v.4", std::nullopt},
      {"ustelv0.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(find_version_marker(line), expected) << line;
}

TEST(VersionMarker, ReadFromConfigFile) {
  test::TempDir dir;
  EXPECT_EQ(read_site_version(dir.path), std::nullopt);
  test::write_file(dir.path, "config.yml", "# ustel v0.4\r\nsitename: x\n");
  EXPECT_EQ(read_site_version(dir.path), "0.4");
  test::write_file(dir.path, "config.yml", "sitename: x\n# ustel v0.4\n");
  EXPECT_EQ(read_site_version(dir.path), std::nullopt);
  test::write_file(dir.path, "config.yml", "");
  EXPECT_EQ(read_site_version(dir.path), std::nullopt);
  // One byte that is not UTF-8 spoils the line, even though it comes after a complete marker.
  test::write_file(dir.path, "config.yml", "# ustel v0.4 \xff\n");
  EXPECT_EQ(read_site_version(dir.path), std::nullopt);
}

TEST(VersionStatus, ClassifiesAgainstTheTool) {
  // The parts are compared as numbers, not as text or as a decimal fraction: 0.04 equals 0.4, and
  // 0.10 is newer than 0.4. The long minor number is far beyond 64 bits and must still compare as
  // larger. Messages repeat the version as written, Arabic-Indic digits included.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"0.4", "ok", "v0.4"},
      {"0.04", "ok", "v0.04"},
      {"0.3", "outdated", "v0.3 — update available (CLI is v0.4.0)"},
      {"0.2", "unsupported", "v0.2 — below minimum supported v0.3"},
      {"0.5", "newer", "v0.5 — site newer than CLI (consider upgrading ustel)"},
      {"1.0", "newer", "v1.0 — site newer than CLI (consider upgrading ustel)"},
      {"0.10", "newer", "v0.10 — site newer than CLI (consider upgrading ustel)"},
      {"0.99999999999999999999999", "newer", "v0.99999999999999999999999 — site newer than CLI (consider upgrading ustel)"},
      {"\xd9\xa0.\xd9\xa4", "ok", "v\xd9\xa0.\xd9\xa4"},
  };
  for (const auto& [version, code, message] : cases) {
    VersionStatus s = version_status(version);
    EXPECT_EQ(s.code, code) << version;
    EXPECT_EQ(s.message, message) << version;
  }
}

}  // namespace
}  // namespace ustel
