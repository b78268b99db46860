// Running independent tasks on every core.
#pragma once

#include <cstddef>
#include <functional>

namespace ustel {

// Threads to use: the USTEL_THREADS environment variable when it holds a
// positive number, else the number of processors the system reports (at
// least 1).
size_t worker_count();

// Calls task(i) once for every i below `count`, on up to `workers` threads
// (the calling thread among them), handing out indexes in ascending order.
// Returns when all calls have returned. The first exception a task throws is
// rethrown here, after the other threads have stopped.
void run_parallel(size_t count, size_t workers, const std::function<void(size_t)>& task);

}  // namespace ustel
