/*
 * Resolves the running program's link, then probes for a share folder relative to it; a failed
 * lookup travels on as an empty path.
 */
#include "util/data_dir.h"

#include <system_error>

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view _NAME = "ustel";

fs::path _running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

std::optional<fs::path> data_dir_for(const fs::path& program, std::string_view name) {
  // An empty path would turn both candidates into a relative "share/{name}", looked up in the
  // working directory.
  if (program.empty()) return std::nullopt;
  const fs::path folder = program.parent_path();
  std::error_code ec;
  for (const fs::path& candidate :
       {folder.parent_path() / "share" / name, folder / "share" / name}) {
    // With `ec` passed, a candidate that cannot be examined counts as no folder instead of
    // throwing.
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> installed_data_dir() { return data_dir_for(_running_program(), _NAME); }

fs::path expected_data_dir() {
  fs::path program = _running_program();
  if (program.empty()) return fs::path("/usr/share") / _NAME;
  return (program.parent_path().parent_path() / "share" / _NAME).lexically_normal();
}

}  // namespace ustel
