// Ctrl-C, termination and closed pipes: the process ends the same way wherever
// it is, and no named temporary file outlives it.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ustel {

// SIGINT prints a line break and "Aborted!" on standard error and exits 1;
// SIGTERM and SIGHUP end the process as they would by default. Each first
// removes the named temporary files in progress. SIGPIPE is ignored so that a
// failed write can end the process quietly.
void install_signal_handlers();

// For a command that runs until stopped (serve): SIGINT and SIGTERM remove
// the temporary files being written, if any, and end the process quietly with
// status 0, whichever thread receives them.
void install_quiet_stop_handlers();

// For serve once it is up: the first SIGINT or SIGTERM only asks to stop,
// so that the files being saved can be finished (stop_requested() turns
// true and the returned descriptor becomes readable, for a poll); a second
// one stops at once, as install_quiet_stop_handlers does.
int install_deferred_stop_handlers();
bool stop_requested();

// While alive, the named temporary file `path` is in progress: a signal
// handled above (or remove_temp_files_in_progress) removes it. A few guards may
// be alive at once; beyond that, or for a path longer than PATH_MAX, the file
// is left to the next run's sweep of stale temporary files.
struct TempFileGuard {
  explicit TempFileGuard(const std::filesystem::path& path);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  int slot = -1;
};

// Removes every named temporary file in progress. Async-signal-safe, for a
// long-running process's own signal handlers.
void remove_temp_files_in_progress();

// Whether a TempFileGuard currently holds `path`.
bool temp_file_in_progress(const std::filesystem::path& path);

// While alive (a confirmation prompt is waiting), an interrupt prints
// "Aborted!" without the leading line break.
struct PromptGuard {
  PromptGuard();
  ~PromptGuard();
  PromptGuard(const PromptGuard&) = delete;
  PromptGuard& operator=(const PromptGuard&) = delete;
};

}  // namespace ustel
