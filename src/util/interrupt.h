// Ctrl-C and closed pipes: the process ends the same way wherever it is.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace ustel {

// SIGINT prints a line break and "Aborted!" on standard error and exits 1;
// SIGPIPE is ignored so that a failed write can end the process quietly.
void install_signal_handlers();

// For a command that runs until stopped (serve): SIGINT and SIGTERM remove
// the temporary file being written, if any, and end the process quietly with
// status 0, whichever thread receives them.
void install_quiet_stop_handlers();

// While alive, an interrupt removes this temporary file before exiting.
struct TempFileGuard {
  explicit TempFileGuard(const std::filesystem::path& path);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
};

// While alive (a confirmation prompt is waiting), an interrupt prints
// "Aborted!" without the leading line break.
struct PromptGuard {
  PromptGuard();
  ~PromptGuard();
  PromptGuard(const PromptGuard&) = delete;
  PromptGuard& operator=(const PromptGuard&) = delete;
};

mode_t current_umask();

}  // namespace ustel
