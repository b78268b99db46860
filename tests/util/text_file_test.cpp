// Whole-file reading and atomic writing, and the sweep of temporary files
// left by killed runs.
#include "util/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "support/test_support.h"
#include "util/interrupt.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

TEST(TextFile, DecodesStrictlyAndNormalisesLineEndings) {
  test::TempDir dir;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a\r\nb\rc\n\r\n", "a\nb\nc\n\n"},
      {"\xEF\xBB\xBFkeep the mark", "\xEF\xBB\xBFkeep the mark"},
      {"bad \xff byte", std::nullopt},
      {"overlong \xc0\xaf", std::nullopt},
      {"surrogate \xed\xa0\x80", std::nullopt},
      {"truncated \xe2\x82", std::nullopt},
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) {
    test::write_file(dir.path, "f.txt", bytes);
    EXPECT_EQ(read_text_file(dir / "f.txt"), text);
  }
  EXPECT_EQ(read_text_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_text_file(dir.path), std::nullopt);
}

// Files are read into one buffer in turn, larger and smaller ones, with or
// without the folder's word that they are regular files; a named pipe is
// refused unless taken for a regular file, and then it cannot stall.
TEST(TextFile, ReadsManyFilesIntoOneBuffer) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\r\n";
  std::string big_read = normalise_line_endings(big);
  test::write_file(dir.path, "big", big);
  test::write_file(dir.path, "small", "caf\xc3\xa9\n");
  test::write_file(dir.path, "exact", std::string(65536, 'x'));
  test::write_file(dir.path, "bad", "\xff");
  fs::create_symlink(dir / "small", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (KnownRegular known : {KnownRegular::no, KnownRegular::yes}) {
    ReadBuffer buffer;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"small", "caf\xc3\xa9\n"}, {"big", big_read},         {"exact", std::string(65536, 'x')},
        {"small", "caf\xc3\xa9\n"}, {"link", "caf\xc3\xa9\n"}, {"bad", std::nullopt},
        {"missing", std::nullopt},  {"big", big_read},
    };
    for (const auto& [name, expected] : cases) {
      std::optional<std::string_view> text = read_regular_text_file_into(fd, name, known, buffer);
      EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, expected) << name;
    }
    std::optional<std::string_view> pipe = read_regular_text_file_into(fd, "pipe", known, buffer);
    if (known == KnownRegular::no)
      EXPECT_FALSE(pipe);
    else
      EXPECT_TRUE(!pipe || pipe->empty());
  }
  ::close(fd);
}

TEST(TextFile, AtomicWriteReplacesAndKeepsPermissions) {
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
TEST(TextFile, CommitIfUnchangedKeepsAnotherSave) {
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
    PendingFile pending = begin_file(file);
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

TEST(TextFile, StaleTemporaryFilesOfEndedProcessesAreSwept) {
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
TEST(TextFile, NewFilesFollowTheUmask) {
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

}  // namespace
}  // namespace ustel
