#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ustel::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ustel-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = fs::canonical(buf.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

void write_file(const fs::path& root, const std::string& rel, const std::string& content) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> file_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = read_file(e.path());
  }
  return out;
}

ScopedHome::ScopedHome(const fs::path& home) {
  if (const char* h = std::getenv("HOME")) saved = h;
  ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (saved)
    ::setenv("HOME", saved->c_str(), 1);
  else
    ::unsetenv("HOME");
}

fs::path source_dir() { return USTEL_SOURCE_DIR; }

pid_t ended_process_id() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Drops root's privileges for good: groups first, while still allowed.
bool _become_unprivileged() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(UNPRIVILEGED_ID) == 0 &&
         ::setuid(UNPRIVILEGED_ID) == 0;
}

}  // namespace

StartedUstel start_program(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe(out_pipe) || ::pipe(err_pipe) || ::pipe(in_pipe))
    throw std::runtime_error("pipe failed");
  if (options.terminal) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
  }
  if (options.closed_stdout) {
    ::close(out_pipe[0]);
    out_pipe[0] = ::open("/dev/null", O_RDONLY);
  }
  std::string bin = program;
  // Opened before privileges go: the build tree may lie where nobody cannot reach.
  int exe = options.unprivileged ? ::open(bin.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (options.stdin_text) {
      ::dup2(in_pipe[0], 0);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    }
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      ::close(fd);
    if (options.unprivileged && ::geteuid() == 0 && !_become_unprivileged()) ::_exit(126);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.home) ::setenv("HOME", options.home->c_str(), 1);
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (exe >= 0)
      ::fexecve(exe, argv.data(), environ);
    else
      ::execvp(bin.c_str(), argv.data());
    ::_exit(127);
  }
  if (exe >= 0) ::close(exe);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (options.stdin_text) {
    const std::string& s = *options.stdin_text;
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(in_pipe[1], s.data() + done, s.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(in_pipe[1]);
  return {pid, out_pipe[0], err_pipe[0]};
}

RunResult finish_ustel(StartedUstel& started) {
  RunResult r;
  pollfd fds[2] = {{started.out_fd, POLLIN, 0}, {started.err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      } else {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  started = {};
  return r;
}

StartedUstel start_ustel(const std::vector<std::string>& args, const RunOptions& options) {
  return start_program(USTEL_BINARY, args, options);
}

RunResult run_ustel(const std::vector<std::string>& args, const RunOptions& options) {
  StartedUstel started = start_ustel(args, options);
  return finish_ustel(started);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  StartedUstel started = start_program(program, args, options);
  return finish_ustel(started);
}

std::string as_unprivileged_user(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(result_pipe[0]);
    std::string result;
    int code = 0;
    if (!_become_unprivileged()) {
      result = "could not become the unprivileged user";
      code = 1;
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
        code = 1;
      }
    }
    size_t done = 0;
    while (done < result.size()) {
      ssize_t n = ::write(result_pipe[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(result_pipe[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = ::read(result_pipe[0], buf, sizeof buf)) > 0;)
    result.append(buf, static_cast<size_t>(n));
  ::close(result_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status))
    result += "\n(child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return result;
}

void open_to_unprivileged_user(const fs::path& dir) {
  fs::permissions(dir,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
}

void give_to_unprivileged_user(const fs::path& path) {
  if (::geteuid() != 0) return;
  auto give = [](const fs::path& p) {
    if (::lchown(p.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0)
      throw std::runtime_error("chown failed: " + p.string());
  };
  give(path);
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& e : fs::recursive_directory_iterator(path)) give(e.path());
}

}  // namespace ustel::test
