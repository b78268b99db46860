// Atomic replacement: the old file stays whole until the new one is in
// place, and nothing of an abandoned write is left.
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/interrupt.h"
#include "util/text_file.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, AtomicWriteReplacesAndKeepsPermissions) {
  for (TempFile how : {TempFile::unnamed_if_possible, TempFile::named}) {
    test::TempDir dir;
    fs::path file = dir / "out.json";
    write_file_atomic(file, "first", how);
    EXPECT_EQ(test::read_file(file), "first");
    ::chmod(file.c_str(), 0640);
    write_file_atomic_streamed(
        file,
        [](const ByteSink& sink) {
          sink("sec");
          sink("");
          sink("ond");
        },
        how);
    EXPECT_EQ(test::read_file(file), "second");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind, also when the producer fails.
    EXPECT_THROW(write_file_atomic_streamed(
                     file,
                     [](const ByteSink& sink) {
                       sink("half");
                       throw std::runtime_error("producer failed");
                     },
                     how),
                 std::runtime_error);
    EXPECT_EQ(test::read_file(file), "second");
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"out.json"});
    EXPECT_THROW(write_file_atomic(dir / "no/such/folder/x", "y", how), fs::filesystem_error);
  }
}

// A file saved by someone else between the caller's reading and the
// commit is never replaced; one still as read is, and so is an absent one
// that stayed absent.
TEST(AtomicFile, CommitIfUnchangedKeepsAnotherSave) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the file when read (nullopt: none)
    std::optional<std::string> now;     // the file at the commit
    bool replaced;
  } cases[] = {
      {"unchanged", "old", "old", true},
      {"saved meanwhile", "old", "author's", false},
      {"still absent", std::nullopt, std::nullopt, true},
      {"made meanwhile", std::nullopt, "author's", false},
      {"removed meanwhile", "old", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::path file = dir / "nav.yml";
    if (c.before) test::write_file(dir.path, "nav.yml", *c.before);
    AtomicFile pending = begin_file(file);
    append_to_file(pending, "new");
    if (c.now)
      test::write_file(dir.path, "nav.yml", *c.now);
    else
      fs::remove(file);
    std::optional<std::string> shown = "(not shown)";
    bool done = commit_file_if(pending, [&](const std::optional<std::string>& old) {
      shown = old;
      return old == c.before;
    });
    EXPECT_EQ(done, c.replaced);
    EXPECT_EQ(shown, c.now);
    std::optional<std::string> expected = c.replaced ? std::optional<std::string>("new") : c.now;
    EXPECT_EQ(read_file_bytes(file), expected);
    EXPECT_EQ(test::names_in(dir.path),
              expected ? std::vector<std::string>{"nav.yml"} : std::vector<std::string>{});
  }
}

// A look at the old file that fails leaves it in place, as it was, and
// the new one gone.
TEST(AtomicFile, CommitIfUnchangedKeepsTheOldFileWhenTheLookFails) {
  test::TempDir dir;
  fs::path file = dir / "nav.yml";
  test::write_file(dir.path, "nav.yml", "author's");
  AtomicFile pending = begin_file(file);
  append_to_file(pending, "new");
  EXPECT_THROW(
      commit_file_if_at(pending, [](const fs::path*) -> bool { throw std::runtime_error("x"); }),
      std::runtime_error);
  EXPECT_EQ(read_file_bytes(file), "author's");
  EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"nav.yml"});
}

TEST(AtomicFile, StaleTemporaryFilesOfEndedProcessesAreSwept) {
  test::TempDir dir;
  const std::string dead = std::to_string(test::ended_process_id());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {".search.json.ustel-tmp-" + dead, true},
      {".a.b.ustel-tmp-" + dead, true},
      {".nav.yml.ustel-tmp-" + self, true},  // an earlier process with this id
      {".busy.ustel-tmp-" + self, false},    // a write of this process in progress
      {".nav.yml.ustel-tmp-" + alive, false},
      {"nav.yml.ustel-tmp-" + dead, false},
      {".ustel-tmp-" + dead, false},
      {".nav.yml.ustel-tmp-0", false},
      {".nav.yml.ustel-tmp-0" + dead, false},
      {".nav.yml.ustel-tmp-" + dead + "x", false},
      {".nav.yml.ustel-tmp-", false},
      {".nav.yml.ustel-tmp-99999999999", false},
  };
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    test::write_file(dir.path, c.name, "x");
    if (!c.swept) kept.push_back(c.name);
  }
  fs::create_directory(dir / (".folder.ustel-tmp-" + dead));  // only files are ours
  kept.push_back(".folder.ustel-tmp-" + dead);
  std::sort(kept.begin(), kept.end());
  {
    TempFileGuard busy(dir / (".busy.ustel-tmp-" + self));
    remove_stale_temp_files(dir.path);
  }
  EXPECT_EQ(test::names_in(dir.path), kept);

  // Every write sweeps its folder first.
  test::write_file(dir.path, ".old.ustel-tmp-" + dead, "x");
  write_file_atomic(dir / "new", "y");
  EXPECT_FALSE(fs::exists(dir / (".old.ustel-tmp-" + dead)));
  EXPECT_EQ(temp_file_name(dir / "nav.yml", 42), dir / ".nav.yml.ustel-tmp-42");
}

// New files get the mode the process's umask leaves, on every thread that
// writes them: the mask is read, never set and set back.
TEST(AtomicFile, NewFilesFollowTheUmask) {
  test::TempDir dir;
  test::write_file(dir.path, "config.yml", "# ustel v0.4\npwa: yes\n");
  test::write_file(dir.path, "pages/a.md", "---\ntitle: A\n---\nBody\n");
  mode_t before = ::umask(027);
  test::RunResult r = test::run_ustel({"build", "--path", dir.path.string()});
  ::umask(before);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"nav.yml", "search.json", "manifest.json", "service-worker.js"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

// nav.yml.bak: the further name is a link, so a file that cannot be read is
// kept as it is; a failed link leaves both names as they were.
TEST(AtomicFile, LinkKeepsAnUnreadableFile) {
  test::TempDir dir;
  test::write_file(dir.path, "nav.yml", "kept");
  test::write_file(dir.path, "nav.yml.bak", "older");
  ::chmod((dir / "nav.yml").c_str(), 0);
  link_file_atomic(dir / "nav.yml", dir / "nav.yml.bak");
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((dir / "nav.yml").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir / "nav.yml.bak").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  ::chmod((dir / "nav.yml").c_str(), 0644);
  EXPECT_EQ(test::read_file(dir / "nav.yml.bak"), "kept");
  EXPECT_THROW(link_file_atomic(dir / "missing", dir / "nav.yml.bak"), fs::filesystem_error);
  EXPECT_EQ(test::read_file(dir / "nav.yml.bak"), "kept");
  EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"nav.yml", "nav.yml.bak"}));
}

}  // namespace
}  // namespace ustel
