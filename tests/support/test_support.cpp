/*
 * Starts programs as forked children, collects their output and prepares folders and users for
 * them. start_program sets up descriptors, user, folder and environment and returns the running
 * child; finish_ustel reads its output to the end and reaps it, and the run_ functions chain the
 * two. Privileges are dropped only inside a child, since the step cannot be undone in the test
 * process. TempDir and open_to_unprivileged_user both rely on _closed_to_others to tell whether
 * that user can get to a folder.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

namespace {

// The first folder on the way to `dir` (`dir` included) that other users
// cannot enter, or nullopt when they reach it.
std::optional<fs::path> _closed_to_others(const fs::path& dir) {
  std::error_code ec;
  // Links are resolved first, so that the folders checked are the real ones on the way.
  fs::path path = fs::canonical(dir, ec);
  if (ec) return dir;
  fs::path reached = "/";
  for (const fs::path& part : path.relative_path()) {
    reached /= part;
    struct stat st;
    // Passing through a folder takes the execute bit, not the read bit. For /root/a/b with /root
    // at mode 0700 the answer is /root, whatever the modes below it.
    if (::stat(reached.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
      return reached;
  }
  return std::nullopt;
}

// Where a TempDir for UNPRIVILEGED_ID goes. Only root switches to that user;
// anyone else runs such tests as themselves, in the usual place.
fs::path _temp_root_for_unprivileged_user() {
  fs::path usual = fs::temp_directory_path();
  if (::geteuid() != 0) return usual;
  for (const fs::path& root : {usual, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")})
    if (!_closed_to_others(root)) return root;
  throw std::runtime_error("no temporary folder that uid " + std::to_string(UNPRIVILEGED_ID) +
                           " can enter: " + usual.string() +
                           ", /tmp, /var/tmp and /dev/shm are closed");
}

}  // namespace

TempDir::TempDir(Reach reach) {
  fs::path root = reach == Reach::unprivileged_user ? _temp_root_for_unprivileged_user()
                                                    : fs::temp_directory_path();
  std::string tmpl = (root / "ustel-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed in " + root.string());
  // Canonical, so that the path equals what a child reports as its current folder even when the
  // temporary folder is reached through a link.
  path = fs::canonical(buf.data());
  // mkdtemp creates the folder with mode 0700, which would keep the other user out.
  if (reach == Reach::unprivileged_user) open_to_unprivileged_user(path);
}

TempDir::~TempDir() {
  // Errors go into `ec`, because an exception must not leave a destructor.
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is visited before the iterator descends into it, so it gets its bits back in time.
    // Links are left out, since changing one would change its target, perhaps outside this tree.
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

// A file that cannot be opened gives an empty string, not an error.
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
  // An unset HOME leaves `saved` empty, which the destructor tells apart from a HOME set to an
  // empty text.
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
  // _exit skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be flushed twice.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Folder iteration has no defined order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Drops root's privileges for good: groups first, while still allowed.
bool _become_unprivileged() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(UNPRIVILEGED_ID) == 0 &&
         ::setuid(UNPRIVILEGED_ID) == 0;
}

// One write to standard error, nothing that allocates or locks: safe in a
// child forked from a process with threads.
void _say_in_child(const std::string& text) {
  if (::write(2, text.data(), text.size()) < 0) return;
}

}  // namespace

StartedUstel start_program(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe(out_pipe) || ::pipe(err_pipe) || ::pipe(in_pipe))
    throw std::runtime_error("pipe failed");
  // The pseudo-terminal pair takes the places of the pipe's ends, master at 0 and slave at 1, so
  // the code below handles both alike.
  if (options.terminal) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
  }
  // The read end is closed before the fork, so that neither process holds one and the child's
  // writes to standard output fail.
  if (options.closed_stdout) {
    ::close(out_pipe[0]);
    out_pipe[0] = ::open("/dev/null", O_RDONLY);
  }
  std::string bin = program;
  // Opened before privileges go: the build tree may lie where nobody cannot reach.
  int exe = options.unprivileged ? ::open(bin.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  // Said by the child before it gives up with status 127, composed here: a
  // forked child of a process with threads must not allocate.
  const std::string cannot_enter = "test helper: cannot enter " + options.cwd.string() + "\n";
  const std::string cannot_start = "test helper: cannot start " + bin + "\n";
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
    // The child must not keep in_pipe[1]: as long as a write end is open somewhere, its own
    // standard input never ends.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      ::close(fd);
    // Done before chdir, so that entering the folder is tried with the rights of the new user.
    // Tests not run as root skip this and stay who they are.
    if (options.unprivileged && ::geteuid() == 0 && !_become_unprivileged()) ::_exit(126);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      _say_in_child(cannot_enter);
      ::_exit(127);
    }
    if (options.home) ::setenv("HOME", options.home->c_str(), 1);
    // Set after HOME, so a HOME entry in `env` wins over options.home.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The open descriptor is enough to run the program, even where the new user could not follow
    // its path. Otherwise execvp searches PATH for a name without a slash.
    if (exe >= 0)
      ::fexecve(exe, argv.data(), environ);
    else
      ::execvp(bin.c_str(), argv.data());
    // Reached only when the exec failed, since a successful one does not return.
    _say_in_child(cannot_start);
    ::_exit(127);
  }
  // The parent gives up its copies of the child's ends; with a write end left open here,
  // finish_ustel would never see the output end.
  if (exe >= 0) ::close(exe);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (options.stdin_text) {
    const std::string& s = *options.stdin_text;
    size_t done = 0;
    while (done < s.size()) {
      // write may take only a part of the text, so `done` counts what has gone and the next round
      // continues from there.
      ssize_t n = ::write(in_pipe[1], s.data() + done, s.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(in_pipe[1]);
  // The caller now owns the process and both descriptors; finish_ustel releases all three.
  return {pid, out_pipe[0], err_pipe[0]};
}

RunResult finish_ustel(StartedUstel& started) {
  RunResult r;
  // Both streams are polled together: reading one to its end first could leave the child blocked
  // on the other's full pipe.
  pollfd fds[2] = {{started.out_fd, POLLIN, 0}, {started.err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // No time limit: this waits until every holder of the write ends has closed them, including
    // processes the child left behind.
    if (::poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      // A negative result counts as the end too: on Linux, reading a pseudo-terminal's master
      // fails with EIO once the slave side is closed.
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
  // An exit status is passed on as it is; a child killed by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Resets the caller's handle, whose process id and descriptors may be reused by the system from
  // now on.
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
  // The child works on a copy of memory: what `body` changes in captured variables is lost, and
  // only its returned text comes back.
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
      // An exception must not get past this point, or the child would carry on as a second copy of
      // the test runner.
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
  // Read to the end before waitpid, so a result larger than the pipe's buffer cannot block the
  // child.
  for (ssize_t n; (n = ::read(result_pipe[0], buf, sizeof buf)) > 0;)
    result.append(buf, static_cast<size_t>(n));
  ::close(result_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After a crash with signal 11 the text ends in "(child ended by signal 11)".
  if (!WIFEXITED(status))
    result += "\n(child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return result;
}

void open_to_unprivileged_user(const fs::path& dir) {
  // Adding keeps the owner's bits, so a folder of mode 0700 becomes 0755.
  fs::permissions(dir,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  if (::geteuid() != 0) return;
  if (std::optional<fs::path> closed = _closed_to_others(dir))
    throw std::runtime_error(closed->string() + " keeps uid " + std::to_string(UNPRIVILEGED_ID) +
                             " out of " + dir.string() +
                             ": make the folder with TempDir(Reach::unprivileged_user)");
}

void give_to_unprivileged_user(const fs::path& path) {
  if (::geteuid() != 0) return;
  auto give = [](const fs::path& p) {
    // lchown changes a link itself and not its target, which may lie outside `path`.
    if (::lchown(p.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0)
      throw std::runtime_error("chown failed: " + p.string());
  };
  give(path);
  // symlink_status does not follow links, so when `path` is a link only the link changes hands.
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& e : fs::recursive_directory_iterator(path)) give(e.path());
}

}  // namespace ustel::test
