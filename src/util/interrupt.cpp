#include "util/interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace ustel {

namespace {

// Only async-signal-safe state: fixed buffers for the names of the temporary
// files in progress. A slot's name is complete before it becomes active.
// Threads may write files at once (serve's background writer beside a
// rebuild), so a slot is claimed atomically; lock-free atomics are safe in a
// signal handler.
constexpr int TEMP_SLOTS = 4;
enum : int { SLOT_FREE, SLOT_CLAIMED, SLOT_ACTIVE };
char g_temp_paths[TEMP_SLOTS][PATH_MAX];
std::atomic<int> g_temp_state[TEMP_SLOTS] = {};
static_assert(std::atomic<int>::is_always_lock_free);
volatile sig_atomic_t g_at_prompt = 0;

void _on_interrupt(int) {
  remove_temp_files_in_progress();
  static const char msg[] = "\nAborted!\n";
  const char* text = g_at_prompt ? msg + 1 : msg;
  ssize_t ignored = ::write(STDERR_FILENO, text, g_at_prompt ? sizeof msg - 2 : sizeof msg - 1);
  (void)ignored;
  ::_exit(1);
}

// Termination keeps its usual outcome (the parent sees the signal), minus
// the temporary files.
void _on_termination(int sig) {
  remove_temp_files_in_progress();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void _handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

// Stopping is the normal end of a command that runs until stopped: nothing
// is printed and the status is 0.
void _on_stop(int) {
  remove_temp_files_in_progress();
  ::_exit(0);
}

volatile sig_atomic_t g_stop_requested = 0;
int g_stop_pipe[2] = {-1, -1};

void _on_deferred_stop(int sig) {
  if (g_stop_requested) _on_stop(sig);
  g_stop_requested = 1;
  ssize_t ignored = ::write(g_stop_pipe[1], "s", 1);
  (void)ignored;
}

}  // namespace

int install_deferred_stop_handlers() {
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = -1;
  _handle(SIGINT, _on_deferred_stop);
  _handle(SIGTERM, _on_deferred_stop);
  return g_stop_pipe[0];
}

bool stop_requested() { return g_stop_requested != 0; }

void install_quiet_stop_handlers() {
  _handle(SIGINT, _on_stop);
  _handle(SIGTERM, _on_stop);
}

void install_signal_handlers() {
  _handle(SIGINT, _on_interrupt);
  _handle(SIGTERM, _on_termination);
  _handle(SIGHUP, _on_termination);
  ::signal(SIGPIPE, SIG_IGN);
}

void remove_temp_files_in_progress() {
  for (int i = 0; i < TEMP_SLOTS; ++i)
    if (g_temp_state[i].load(std::memory_order_acquire) == SLOT_ACTIVE) ::unlink(g_temp_paths[i]);
}

TempFileGuard::TempFileGuard(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.size() >= PATH_MAX) return;
  for (int i = 0; i < TEMP_SLOTS; ++i) {
    int expected = SLOT_FREE;
    if (!g_temp_state[i].compare_exchange_strong(expected, SLOT_CLAIMED)) continue;
    std::memcpy(g_temp_paths[i], s.c_str(), s.size() + 1);
    g_temp_state[i].store(SLOT_ACTIVE, std::memory_order_release);
    slot = i;
    return;
  }
}

TempFileGuard::~TempFileGuard() {
  if (slot >= 0) g_temp_state[slot].store(SLOT_FREE, std::memory_order_release);
}

bool temp_file_in_progress(const std::filesystem::path& path) {
  for (int i = 0; i < TEMP_SLOTS; ++i)
    if (g_temp_state[i].load(std::memory_order_acquire) == SLOT_ACTIVE &&
        path.native() == g_temp_paths[i])
      return true;
  return false;
}

PromptGuard::PromptGuard() { g_at_prompt = 1; }
PromptGuard::~PromptGuard() { g_at_prompt = 0; }

}  // namespace ustel
