#include "util/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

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
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return e;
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
