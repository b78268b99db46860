// The delete prompt under an interrupt: the real binary, waiting for an
// answer on a pipe that stays open, gets SIGINT as a terminal would send it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace ustel::test {

namespace {

struct Interrupted {
  std::string out;
  std::string err;
  int status = -1;
};

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs `ustel delete NAME` with HOME at `home`, waits until the prompt has
// been written in full, then interrupts the process.
Interrupted interrupt_at_prompt(const std::string& home, const std::string& name) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(USTEL_BINARY, USTEL_BINARY, "delete", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Interrupted r;
  const std::string prompt_end = "[y/N]: ";
  char buf[4096];
  while (r.out.size() < prompt_end.size() ||
         r.out.compare(r.out.size() - prompt_end.size(), prompt_end.size(), prompt_end) != 0) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::kill(pid, SIGINT);
  r.out += read_all(out[0]);
  r.err = read_all(err[0]);
  ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

TEST(DeletePrompt, InterruptAbortsWithoutLineBreakAndKeepsRegistry) {
  TempDir home;
  const std::string registry = "{\"sites\": {\"blog\": {\"path\": \"/srv/blog\"}}}";
  write_file(home.path, ".config/ustel/sites.json", registry);
  Interrupted r = interrupt_at_prompt(home.path.string(), "blog");
  EXPECT_EQ(r.out,
            "Site: blog\nPath: /srv/blog\n\nRemove this registration? (Site files will not be "
            "deleted.) [y/N]: ");
  EXPECT_EQ(r.err, "Aborted!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(home / ".config/ustel/sites.json"), registry);
}

}  // namespace ustel::test
