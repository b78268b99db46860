// Shared helpers for tests: temporary folders, small files, and running the
// real ustel binary with captured output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ustel::test {

// Who must be able to reach a TempDir.
enum class Reach {
  owner,
  // Also UNPRIVILEGED_ID, for tests that run something as that user: the
  // folder is made under a temporary folder every user can enter (TMPDIR
  // when it is one, else /tmp, /var/tmp or /dev/shm) and opened to that
  // user, so that such a test runs the same wherever TMPDIR and the
  // checkout lie.
  unprivileged_user,
};

// A fresh folder under the system temporary folder, removed when the object
// goes away.
struct TempDir {
  explicit TempDir(Reach reach = Reach::owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
};

// Writes `content` to root/rel, creating parent folders.
void write_file(const std::filesystem::path& root, const std::string& rel, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Every file below root with its bytes, and every folder with a trailing "/"
// and an empty text, by path relative to root.
std::map<std::string, std::string> file_tree(const std::filesystem::path& root);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd = {};  // empty: the test's current folder
  std::optional<std::string> home =
      std::nullopt;  // HOME for the child; unset: a fresh empty folder is NOT made
  std::optional<std::string> stdin_text = std::nullopt;  // nullopt: standard input is /dev/null
  std::map<std::string, std::string> env = {};           // further variables
  bool terminal = false;       // standard output is a pseudo-terminal (colours kept)
  bool closed_stdout = false;  // standard output is a pipe whose reader is already gone
  bool unprivileged = false;   // run as UNPRIVILEGED_ID when the tests run as root
};

// Runs the ustel binary with `args`. Standard output is a pipe, so colour
// codes never appear in `out`, unless `terminal` asks for a pseudo-terminal
// (whose line endings come back as "\r\n").
RunResult run_ustel(const std::vector<std::string>& args, const RunOptions& options = {});
// The same for another program, looked up in PATH when `program` holds no "/".
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A ustel process started by start_ustel, running beside the test.
struct StartedUstel {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// Starts the binary as run_ustel does, without waiting for it; its standard
// input is written and closed at once.
StartedUstel start_ustel(const std::vector<std::string>& args, const RunOptions& options = {});
// The same for another program, looked up in PATH when `program` holds no "/".
StartedUstel start_program(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options = {});
// Reads the process's output to its end and waits for it to exit.
RunResult finish_ustel(StartedUstel& started);

// Permissions do not bind root, so tests that need a permission denial run
// their subject as this user and group (nobody) when the tests run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `body` where permissions apply: as UNPRIVILEGED_ID in a forked child
// when the tests run as root (what it returns comes back through a pipe;
// an exception or a crash comes back as a text saying so), else right here.
std::string as_unprivileged_user(const std::function<std::string()>& body);

// Lets UNPRIVILEGED_ID read and enter `dir` (a TempDir is private to its
// creator), so that a test's files are reachable under as_unprivileged_user.
// Throws when a folder above `dir` keeps that user out: a TempDir made with
// Reach::unprivileged_user is open already and never lies there.
void open_to_unprivileged_user(const std::filesystem::path& dir);

// Makes UNPRIVILEGED_ID the owner of `path` and everything below it when the
// tests run as root (otherwise the test's user owns them already).
void give_to_unprivileged_user(const std::filesystem::path& path);

// Points HOME (and so the registry) at `home` while alive, for tests that
// call the registry in-process.
struct ScopedHome {
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  std::optional<std::string> saved;
};

// A process id that no process has now: a child that has ended and been
// reaped (for files named after a process that is gone).
pid_t ended_process_id();

// The names in `dir`, hidden ones included, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Path of the examples/ folder in the source tree.
std::filesystem::path source_dir();

}  // namespace ustel::test
