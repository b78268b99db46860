// The helpers that run something as UNPRIVILEGED_ID must not depend on where
// the checkout, the build folder or TMPDIR lie: root's home, where a fresh
// checkout usually is, is closed to other users, and so may be a TMPDIR.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Sets TMPDIR while alive.
struct ScopedTmpdir {
  explicit ScopedTmpdir(const fs::path& dir) {
    if (const char* t = std::getenv("TMPDIR")) saved = t;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (saved)
      ::setenv("TMPDIR", saved->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::optional<std::string> saved;
};

TEST(UnprivilegedRun, WorksWhereverTheProgramAndTmpdirLie) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs anything as another user";
  TempDir closed;  // mode 0700, as root's home
  ASSERT_EQ(fs::status(closed.path).permissions() & fs::perms::others_exec, fs::perms::none);
  fs::copy_file("/usr/bin/id", closed / "id");  // a program only root can reach
  fs::create_directory(closed / "tmp");
  ScopedTmpdir tmpdir(closed / "tmp");

  TempDir shared(Reach::unprivileged_user);
  EXPECT_NE(shared.path.string().rfind(closed.path.string(), 0), 0u) << shared.path;
  write_file(shared.path, "note.txt", "for nobody");
  RunResult r =
      run_program((closed / "id").string(), {"-u"}, {.cwd = shared.path, .unprivileged = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(UNPRIVILEGED_ID) + "\n");
  EXPECT_EQ(as_unprivileged_user([&] { return read_file(shared / "note.txt"); }), "for nobody");

  // A folder the user cannot enter is named at once, not found out later
  // as a child that cannot start.
  TempDir unreachable;
  EXPECT_THROW(open_to_unprivileged_user(unreachable.path), std::runtime_error);
  r = run_program((closed / "id").string(), {}, {.cwd = unreachable.path, .unprivileged = true});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "test helper: cannot enter " + unreachable.path.string() + "\n");
}

}  // namespace
}  // namespace ustel::test
