// Running independent tasks on every core, with their results taken in order.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <utility>

namespace ustel {

// Threads to use: the USTEL_THREADS environment variable when it holds a
// positive number, else the number of processors the process may run on
// (its affinity mask, as taskset or a container's CPU set leaves it; at
// least 1).
size_t worker_count();

// Calls work(i) once for every i below `count` on up to `workers` threads,
// handing out indexes in ascending order, and take(i) on the calling thread
// for every i in ascending order, each as soon as work(i) has returned. No
// work(i) starts before take(i - window) has returned, which bounds what is
// held between the two. Returns when every take has returned. The first
// exception thrown by either is rethrown here, after the threads have
// stopped.
void run_in_order(size_t count, size_t workers, size_t window,
                  const std::function<void(size_t)>& work, const std::function<void(size_t)>& take);

// A build makes hundreds of megabytes of small values on several threads:
// the heap grows in steps of 16 MiB instead of 128 KiB, which saves
// thousands of calls into the kernel. The pad is only asked for when the
// heap grows, so nothing is held that would not be anyway. Called once, at
// the start.
void tune_heap_growth();

// Hands the memory the allocator holds free back to the system, unless
// keep_freed_memory was called.
void release_free_memory();

// For a process that builds again and again (serve): what a build frees
// stays with the allocator for the next one, which would otherwise fault
// it all in again (about 50 ms a save at 50,000 pages). The threads then
// share two heaps: each heap keeps what was freed into it, and with one per
// thread (the scan's, the navigation's, each freeing thread's) a rebuild
// found its memory in another heap than the last and asked for more, so the
// server grew by some tens of megabytes a save. One heap grows least, but
// the threads of a rebuild then wait on each other for it.
void keep_freed_memory();

// Hands the free memory back even after keep_freed_memory: once, when what
// was freed will not be needed again (serve's first build, which reads every
// file, frees far more than a rebuild takes).
void release_free_memory_once();

// Destroys `done_with` on a thread of its own, then, with `hand_back`,
// releases the free memory; the future is ready once that is done (its
// destructor waits). For a structure of very many small blocks that a build
// is done with while it goes on: freeing them one by one takes a while, and
// the memory they held goes back instead of adding to what the later stages
// need. Handing it back walks all the allocator's free memory (tens of
// milliseconds of a two-thread build of 50,000 pages, near its end): worth
// it only when a later stage still allocates much; what is freed without it
// is reused by the allocations that follow all the same.
template <typename T>
std::future<void> free_beside(T done_with, bool hand_back = true) {
  return std::async(std::launch::async, [held = std::move(done_with), hand_back]() mutable {
    { T gone = std::move(held); }  // here, not where the future's state ends
    if (hand_back) release_free_memory();
  });
}

}  // namespace ustel
