// The starter template (app/) and the version notice (docs/banner/) that this
// repository ships, served the way GitHub serves them: a new user's first
// `register` sets up a site that builds cleanly, and `--version` has a notice
// for the version being built. Both follow CLI_VERSION, so a version bump
// that forgets them fails here.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "remote/notice.h"
#include "site/version.h"
#include "support/repository_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "util/console.h"
#include "util/utf8.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// "0.4" of "0.4.0": the marker names the site format by two components.
std::string marker_version_of(const std::string& cli_version) {
  size_t first = cli_version.find('.');
  return cli_version.substr(0, cli_version.find('.', first + 1));
}

TEST(StarterTemplate, FirstRegisterDownloadsAppAndTheSiteBuildsWithoutWarnings) {
  TlsServer server;
  serve_repository(server, source_dir());
  server.start();
  TempDir home;
  ScopedHome scoped(home.path);
  fs::path site = home / "blog";
  fs::create_directories(site);

  RunResult reg = register_in_process("blog", site.string(), server.remote_settings());
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  EXPECT_EQ(reg.out.rfind("No ustel site found at " + site.string() + ".\n", 0), 0u) << reg.out;
  EXPECT_NE(reg.out.find("Template downloaded successfully.\n"), std::string::npos) << reg.out;
  EXPECT_EQ(reg.out.find("Warning"), std::string::npos) << reg.out;
  EXPECT_EQ(file_tree(site), file_tree(source_dir() / "app"));

  RunResult r = run_ustel({"build", "blog"}, {.home = home.path.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Building: " + site.string() +
                       "\n"
                       "  pages/  1 file(s)\n"
                       "  posts/  0 file(s)\n"
                       "  Wrote nav.yml\n"
                       "  Wrote search.json (1 entries)\n"
                       "Build complete.\n");
  EXPECT_NE(
      read_file(site / "nav.yml").find("pages:\n  - file: pages/index.md\n    title: Welcome\n"),
      std::string::npos)
      << read_file(site / "nav.yml");
}

TEST(StarterTemplate, MarkerFollowsTheToolsVersionAndEveryConfigKeyIsShown) {
  EXPECT_EQ(read_site_version(source_dir() / "app"), marker_version_of(CLI_VERSION));
  // The marker holds two components, so a patch version of the tool (0.4.1)
  // would call every site of its own format "outdated"; this says so first.
  EXPECT_EQ(version_status(marker_version_of(CLI_VERSION)).code, "ok");
  // Every key the tool reads stands in the template's config.yml, set or
  // commented out, so a new user finds them all in one place.
  std::string config = read_file(source_dir() / "app/config.yml");
  for (const char* key :
       {"sitename:", "navigation:", "theme:", "categories-use:", "default-category:", "categories:",
        "pwa:", "pwa-name:", "pwa-shortname:", "pwa-colour:", "favicon:"}) {
    EXPECT_NE(config.find(key), std::string::npos) << key;
  }
}

TEST(StarterTemplate, VersionNoticeExistsForThisVersionAndIsPrintedAsPublished) {
  fs::path banner = source_dir() / "docs/banner" / (std::string("v") + CLI_VERSION + ".txt");
  ASSERT_TRUE(fs::is_regular_file(banner)) << banner;
  std::string text = read_file(banner);
  ASSERT_TRUE(is_valid_utf8(text));
  ASSERT_EQ(text.back(), '\n');
  std::string line = text.substr(0, text.size() - 1);
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.find('\n'), std::string::npos) << "one line, printed after the version line";

  TlsServer server;
  serve_repository(server, source_dir());
  server.start();
  set_stdout_is_terminal(false);
  testing::internal::CaptureStdout();
  print_online_notice(server.remote_settings());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
}

}  // namespace
}  // namespace ustel::test
