#include "util/interrupt.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ustel {

namespace {

// Only async-signal-safe state: a fixed buffer for the temporary file's name.
char g_temp_path[4096];
volatile sig_atomic_t g_temp_active = 0;
volatile sig_atomic_t g_at_prompt = 0;

void on_interrupt(int) {
  if (g_temp_active) ::unlink(g_temp_path);
  static const char msg[] = "\nAborted!\n";
  const char* text = g_at_prompt ? msg + 1 : msg;
  ssize_t ignored = ::write(STDERR_FILENO, text, g_at_prompt ? sizeof msg - 2 : sizeof msg - 1);
  (void)ignored;
  ::_exit(1);
}

// Stopping is the normal end of a command that runs until stopped: nothing
// is printed and the status is 0.
void on_stop(int) {
  if (g_temp_active) ::unlink(g_temp_path);
  ::_exit(0);
}

}  // namespace

void install_quiet_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

TempFileGuard::TempFileGuard(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.size() < sizeof g_temp_path) {
    std::memcpy(g_temp_path, s.c_str(), s.size() + 1);
    g_temp_active = 1;
  }
}

TempFileGuard::~TempFileGuard() { g_temp_active = 0; }

PromptGuard::PromptGuard() { g_at_prompt = 1; }
PromptGuard::~PromptGuard() { g_at_prompt = 0; }

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace ustel
