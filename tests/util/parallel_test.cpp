/*
 * Checks thread counting, ordered parallel work and destruction on another thread through
 * callbacks and values that record what happened to them. In the ordered runs one callback works
 * on an index and the other takes it, and the counters they share show whether the order and the
 * window held. The first test changes the thread's processor mask and USTEL_THREADS, so it
 * restores both before it compares results.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ustel {
namespace {

// A process limited to some processors (taskset, a container's CPU set)
// must not start a thread for every processor of the machine.
TEST(WorkerCount, FollowsTheProcessorsThisThreadMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  const char* env = std::getenv("USTEL_THREADS");
  // Copied because changing the environment may invalidate the pointer getenv returned; env itself
  // is later only tested for null.
  std::string kept = env ? env : "";
  ::unsetenv("USTEL_THREADS");
  size_t limited = worker_count();
  ::setenv("USTEL_THREADS", "3", 1);
  // The explicit setting wins over the mask: 3 although one processor is allowed.
  size_t asked = worker_count();
  if (env)
    ::setenv("USTEL_THREADS", kept.c_str(), 1);
  else
    ::unsetenv("USTEL_THREADS");
  ASSERT_EQ(::sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(limited, 1u);
  EXPECT_EQ(asked, 3u);
}

TEST(RunInOrder, TakesEveryIndexInOrderWithinTheWindow) {
  // Five workers exceed the window of three, so there the window has to hold threads back.
  for (size_t workers : {1, 2, 5}) {
    const size_t count = 200, window = 3;
    std::vector<int> worked(count, 0);
    std::vector<size_t> taken;
    std::atomic<size_t> taken_count{0};
    std::atomic<bool> window_kept{true};
    run_in_order(
        count, workers, window,
        [&](size_t i) {
          // With nothing taken, 0 to 2 may start; index 3 must wait until taking 0 stores 1, as 3
          // < 1 + 3.
          if (i >= taken_count.load() + window) window_kept = false;
          ++worked[i];
        },
        [&](size_t i) {
          // worked[i] is a plain int, so this read relies on the work for i having finished first.
          EXPECT_EQ(worked[i], 1);
          taken.push_back(i);
          taken_count = i + 1;
        });
    ASSERT_EQ(taken.size(), count) << workers;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_TRUE(window_kept) << workers;
  }
}

TEST(RunInOrder, RethrowsAFailureOfEitherSide) {
  for (bool in_work : {true, false}) {
    auto fail_at_7 = [](size_t i) {
      if (i == 7) throw std::runtime_error("seven");
    };
    auto nothing = [](size_t) {};
    try {
      // The two lambdas differ in type, so each conditional wraps one in std::function to give
      // both branches a common type.
      run_in_order(50, 2, 4, in_work ? std::function<void(size_t)>(fail_at_7) : nothing,
                   in_work ? std::function<void(size_t)>(nothing) : fail_at_7);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "seven");
    }
  }
}

// What is handed over is gone once the future is ready, whether or not the
// free memory goes back to the system; and it is gone on the other thread,
// not left for whoever drops the future.
TEST(FreeBeside, DestroysTheValueOnItsOwnThreadBeforeTheFutureIsReady) {
  struct Watched {
    std::shared_ptr<std::atomic<int>> destroyed;
    std::shared_ptr<std::thread::id> where;
    Watched(std::shared_ptr<std::atomic<int>> d, std::shared_ptr<std::thread::id> w)
        : destroyed(std::move(d)), where(std::move(w)) {}
    Watched(Watched&&) = default;
    ~Watched() {
      // A moved-from Watched holds null pointers and is skipped, so only the final owner counts
      // and the total stays 1.
      if (destroyed && where) {
        *where = std::this_thread::get_id();
        ++*destroyed;
      }
    }
  };
  for (bool hand_back : {true, false}) {
    SCOPED_TRACE(hand_back ? "handed back" : "kept");
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto where = std::make_shared<std::thread::id>();
    std::future<void> done = free_beside(Watched{destroyed, where}, hand_back);
    done.get();
    EXPECT_EQ(destroyed->load(), 1);
    EXPECT_NE(*where, std::this_thread::get_id());
  }
}

TEST(RunInOrder, NothingToDo) {
  bool called = false;
  run_in_order(
      0, 2, 4, [&](size_t) { called = true; }, [&](size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ustel
