// Builds killed with SIGKILL (the OOM killer, a CI time-out) at random
// instants: the outputs are always one build's complete files, and the next
// build leaves exactly the files that a normal build writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Pages whose titles carry `edition`: two editions give two different
// nav.yml and search.json files.
void write_pages(const fs::path& site, const std::string& edition) {
  for (int i = 0; i < 60; ++i)
    write_file(site, "pages/p" + std::to_string(i) + ".md",
               "---\ntitle: Page " + std::to_string(i) + " " + edition + "\nsection-id: s" +
                   std::to_string(i % 5) + "\n---\n" + std::string(1000, 'x') + "\n");
}

// Every entry below `dir`, hidden ones included, as relative paths.
std::set<std::string> entries_under(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.insert(e.path().lexically_relative(dir).string());
  return names;
}

TEST(KilledBuild, OutputsStayWholeAndNothingIsLeftBehind) {
  TempDir tmp;
  fs::path site = tmp / "site";
  write_file(site, "config.yml", "# ustel v0.4\n");
  RunOptions options;
  options.home = tmp.path.string();
  const std::vector<std::string> args = {"build", "--path", site.string()};

  // What each edition builds to, and how long a build takes (only to choose
  // the instants to kill at).
  std::map<std::string, std::string> complete;  // file contents -> edition
  auto started = std::chrono::steady_clock::now();
  for (const char* edition : {"A", "B"}) {
    write_pages(site, edition);
    ASSERT_EQ(run_ustel(args, options).status, 0);
    complete[read_file(site / "nav.yml")] = edition;
    complete[read_file(site / "search.json")] = edition;
  }
  auto build_time = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started) /
                    2;
  const std::set<std::string> normal = entries_under(site);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> instant(0, build_time.count() * 5 / 4);
  for (int round = 0; round < 8; ++round) {
    write_pages(site, round % 2 ? "A" : "B");
    StartedUstel build = start_ustel(args, options);
    std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
    ::kill(build.pid, SIGKILL);
    finish_ustel(build);
    EXPECT_TRUE(complete.count(read_file(site / "nav.yml"))) << "round " << round;
    EXPECT_TRUE(complete.count(read_file(site / "search.json"))) << "round " << round;
  }

  // Whatever the kills left, and what a killed run with named temporary
  // files would leave, goes with the next build; a live process's stays.
  const std::string ended = std::to_string(ended_process_id());
  write_file(site, ".search.json.ustel-tmp-" + ended, "half");
  write_file(site, ".manifest.json.ustel-tmp-" + ended, "half");
  const std::string live = ".nav.yml.ustel-tmp-" + std::to_string(::getpid());
  write_file(site, live, "in progress");
  ASSERT_EQ(run_ustel(args, options).status, 0);
  EXPECT_TRUE(fs::exists(site / live));
  fs::remove(site / live);
  EXPECT_EQ(entries_under(site), normal);
}

}  // namespace
}  // namespace ustel::test
