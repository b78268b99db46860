// Shared helpers for tests: temporary folders, small files, and running the
// real ustel binary with captured output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ustel::test {

// A fresh folder under the system temporary folder, removed when the object
// goes away.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }
};

// Writes `content` to root/rel, creating parent folders.
void write_file(const std::filesystem::path& root, const std::string& rel, const std::string& content);
std::string read_file(const std::filesystem::path& path);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd = {};            // empty: the test's current folder
  std::optional<std::string> home = std::nullopt;      // HOME for the child; unset: a fresh empty folder is NOT made
  std::optional<std::string> stdin_text = std::nullopt;  // nullopt: standard input is /dev/null
  std::map<std::string, std::string> env = {};  // further variables
  bool terminal = false;
  bool closed_stdout = false;  // standard output is a pipe whose reader is already gone  // standard output is a pseudo-terminal (colours kept)
};

// Runs the ustel binary with `args`. Standard output is a pipe, so colour
// codes never appear in `out`, unless `terminal` asks for a pseudo-terminal
// (whose line endings come back as "\r\n").
RunResult run_ustel(const std::vector<std::string>& args, const RunOptions& options = {});
// The same for another program, looked up in PATH when `program` holds no "/".
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Points HOME (and so the registry) at `home` while alive, for tests that
// call the registry in-process.
struct ScopedHome {
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  std::optional<std::string> saved;
};

// Path of the examples/ folder in the source tree.
std::filesystem::path source_dir();

}  // namespace ustel::test
