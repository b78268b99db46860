#include "util/parallel.h"

#include <malloc.h>
#include <sched.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ustel {

size_t worker_count() {
  if (const char* env = std::getenv("USTEL_THREADS")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && n > 0 && n <= 1024) return n;
  }
  // The processors this process may run on, not all the machine has: under
  // taskset, a CPU set of a container or a CI runner's limit, a thread per
  // processor of the machine would only take turns on the few it is given.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    int n = CPU_COUNT(&allowed);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

namespace {

// Under AddressSanitizer every block comes from the sanitizer's allocator:
// glibc's own is never started, and walking it would read nothing valid.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_ALLOCATOR = false;
#else
constexpr bool GLIBC_ALLOCATOR = true;
#endif

std::atomic<bool> keep_freed{false};

}  // namespace

void tune_heap_growth() {
  if (GLIBC_ALLOCATOR) ::mallopt(M_TOP_PAD, 16 << 20);
}

void release_free_memory() {
  if (GLIBC_ALLOCATOR && !keep_freed.load(std::memory_order_relaxed)) ::malloc_trim(0);
}

void release_free_memory_once() {
  if (GLIBC_ALLOCATOR) ::malloc_trim(0);
}

void keep_freed_memory() {
  keep_freed.store(true, std::memory_order_relaxed);
  if (!GLIBC_ALLOCATOR) return;
  ::mallopt(M_ARENA_MAX, 2);
  // Nor does the free end of a heap go back by itself: it was given back
  // after every rebuild and its pages faulted in again by the next one.
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;   // next index to hand out
  size_t taken = 0;  // indexes below this have been taken
  std::vector<char> done;
  bool stop = false;  // a failure: hand out nothing more
  std::exception_ptr error;
};

void _fail(Shared& shared, std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.error) shared.error = error;
  shared.stop = true;
  shared.changed.notify_all();
}

void _work_loop(Shared& shared, size_t count, size_t window,
                const std::function<void(size_t)>& work) {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      if (shared.stop || shared.next >= count) return;
      i = shared.next++;
      // With window 2 and nothing taken, indexes 0 and 1 run while 2 waits until take(0) has set
      // `taken` to 1. The lowest untaken index always passes, as the window is at least 1, so the
      // waiting workers cannot block it.
      shared.changed.wait(lock, [&] { return shared.stop || i < shared.taken + window; });
      if (shared.stop) return;
    }
    try {
      work(i);
    } catch (...) {
      _fail(shared, std::current_exception());
      return;
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.done[i] = 1;
    // Workers and caller wait on the same condition variable, so waking just one could wake the
    // wrong one.
    shared.changed.notify_all();
  }
}

}  // namespace

void run_in_order(size_t count, size_t workers, size_t window,
                  const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& take) {
  if (count == 0) return;
  if (window == 0) window = 1;
  if (workers > count) workers = count;
  if (workers == 0) workers = 1;

  Shared shared;
  shared.done.assign(count, 0);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  try {
    for (size_t t = 0; t < workers; ++t)
      threads.emplace_back(_work_loop, std::ref(shared), count, window, std::cref(work));
    for (size_t i = 0; i < count; ++i) {
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.stop || shared.done[i]; });
        if (shared.stop) break;
      }
      take(i);
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.taken = i + 1;
      shared.changed.notify_all();
    }
  } catch (...) {
    // Also reached when a thread cannot be started: those already running must be told to stop, or
    // the joins below could wait forever.
    _fail(shared, std::current_exception());
  }
  // The threads hold references to `shared` and `work`, so they must end before this returns.
  for (std::thread& t : threads) t.join();
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace ustel
