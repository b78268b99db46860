#include "util/interrupt.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ustel {

namespace {

// Only async-signal-safe state: fixed buffers for the temporary files' names.
// A build holds two at once: search.json's, written during the scan, while
// nav.yml's is written.
constexpr int TEMP_SLOTS = 4;
char g_temp_path[TEMP_SLOTS][4096];
volatile sig_atomic_t g_temp_active[TEMP_SLOTS] = {};
volatile sig_atomic_t g_at_prompt = 0;

void on_interrupt(int) {
  for (int i = 0; i < TEMP_SLOTS; ++i)
    if (g_temp_active[i]) ::unlink(g_temp_path[i]);
  static const char msg[] = "\nAborted!\n";
  const char* text = g_at_prompt ? msg + 1 : msg;
  ssize_t ignored = ::write(STDERR_FILENO, text, g_at_prompt ? sizeof msg - 2 : sizeof msg - 1);
  (void)ignored;
  ::_exit(1);
}

}  // namespace

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

TempFileGuard::TempFileGuard(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.size() >= sizeof g_temp_path[0]) return;
  for (int i = 0; i < TEMP_SLOTS; ++i) {
    if (g_temp_active[i]) continue;
    std::memcpy(g_temp_path[i], s.c_str(), s.size() + 1);
    g_temp_active[i] = 1;
    slot_ = i;
    return;
  }
}

TempFileGuard::~TempFileGuard() {
  if (slot_ >= 0) g_temp_active[slot_] = 0;
}

PromptGuard::PromptGuard() { g_at_prompt = 1; }
PromptGuard::~PromptGuard() { g_at_prompt = 0; }

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace ustel
