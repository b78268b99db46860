#include "util/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/atomic_file.h"

namespace ustel {
namespace {

struct Ended {
  int status = -1;
  std::string err;
};

// Runs `body` in a child process whose standard error is captured.
template <typename Body>
Ended run_child(Body body) {
  int err_pipe[2];
  EXPECT_EQ(::pipe(err_pipe), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    body();
    ::_exit(0);
  }
  ::close(err_pipe[1]);
  Ended e;
  char buf[256];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
    e.err.append(buf, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return e;
}

// A long-running command's first stop is a request it answers when ready;
// the second ends it at once, quietly, without its temporary files. Both
// signals, in either order.
TEST(Interrupt, DeferredStopAsksFirstThenEnds) {
  for (int first : {SIGINT, SIGTERM}) {
    int second = first == SIGINT ? SIGTERM : SIGINT;
    SCOPED_TRACE(first);
    test::TempDir dir;
    std::filesystem::path tmp = dir / ".search.json.ustel-tmp";
    test::write_file(dir.path, ".search.json.ustel-tmp", "half written");
    Ended e = run_child([&] {
      int fd = install_deferred_stop_handlers();
      TempFileGuard guard(tmp);
      char byte = 0;
      if (stop_requested() || ::read(fd, &byte, 1) != -1) ::_exit(3);  // nothing asked yet
      ::raise(first);
      if (!stop_requested() || ::read(fd, &byte, 1) != 1) ::_exit(4);
      ::raise(second);
      ::_exit(5);  // not reached
    });
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_FALSE(std::filesystem::exists(tmp));
  }
}

TEST(Interrupt, CtrlCEndsWithAbortedAndRemovesTheTemporaryFile) {
  test::TempDir dir;
  std::filesystem::path tmp = dir / ".nav.yml.ustel-tmp";
  test::write_file(dir.path, ".nav.yml.ustel-tmp", "half written");
  Ended e = run_child([&] {
    install_signal_handlers();
    TempFileGuard guard(tmp);
    ::raise(SIGINT);
  });
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "\nAborted!\n");
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

// A write ended by a signal in the middle of its temporary file: the target
// keeps its old bytes, and what is left of the temporary file depends on the
// signal and on whether the file had a name.
TEST(Interrupt, WritesEndedBySignalsLeaveNoTemporaryFile) {
  struct Case {
    int sig;
    TempFile how;
    int status;
    bool named_file_left;  // the next run's sweep removes it
  } cases[] = {
      {SIGKILL, TempFile::unnamed_if_possible, 128 + SIGKILL, false},
      {SIGKILL, TempFile::named, 128 + SIGKILL, true},
      {SIGTERM, TempFile::named, 128 + SIGTERM, false},
      {SIGHUP, TempFile::named, 128 + SIGHUP, false},
      {SIGINT, TempFile::named, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.how == TempFile::named ? " named" : " unnamed"));
    test::TempDir dir;
    test::write_file(dir.path, "search.json", "old");
    Ended e = run_child([&] {
      install_signal_handlers();
      write_file_atomic_streamed(
          dir / "search.json",
          [&](const ByteSink& sink) {
            sink("half of the new");
            ::raise(c.sig);
          },
          c.how);
    });
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(test::read_file(dir / "search.json"), "old");
    std::vector<std::string> names = test::names_in(dir.path);
    ASSERT_EQ(names.size(), c.named_file_left ? 2u : 1u);
    if (c.named_file_left) {
      EXPECT_TRUE(names[0].starts_with(".search.json.ustel-tmp-")) << names[0];
      remove_stale_temp_files(dir.path);
      EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"search.json"});
    }
  }
}

// A long-running process with its own handlers removes the files in
// progress itself.
TEST(Interrupt, TemporaryFilesInProgressCanBeRemovedOnRequest) {
  test::TempDir dir;
  test::write_file(dir.path, ".a.ustel-tmp-1", "x");
  test::write_file(dir.path, ".b.ustel-tmp-1", "x");
  {
    TempFileGuard a(dir / ".a.ustel-tmp-1");
    TempFileGuard b(dir / ".b.ustel-tmp-1");
    EXPECT_TRUE(temp_file_in_progress(dir / ".b.ustel-tmp-1"));
    remove_temp_files_in_progress();
  }
  EXPECT_FALSE(temp_file_in_progress(dir / ".b.ustel-tmp-1"));
  EXPECT_TRUE(test::names_in(dir.path).empty());
}

TEST(Interrupt, AtAPromptAbortedStandsAlone) {
  Ended e = run_child([] {
    install_signal_handlers();
    PromptGuard prompt;
    ::raise(SIGINT);
  });
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "Aborted!\n");
}

}  // namespace
}  // namespace ustel
