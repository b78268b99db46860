// Ctrl-C and closed pipes: the process ends the same way wherever it is.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ustel {

// SIGINT prints a line break and "Aborted!" on standard error and exits 1;
// SIGPIPE is ignored so that a failed write can end the process quietly.
void install_signal_handlers();

// While alive, an interrupt removes this temporary file before exiting (a few
// may be alive at once).
struct TempFileGuard {
  explicit TempFileGuard(const std::filesystem::path& path);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  int slot_ = -1;  // -1 when the name did not fit or every slot was taken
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
