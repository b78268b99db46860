#include <malloc.h>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // A build makes hundreds of megabytes of small values on several threads;
  // growing the heap in steps of 16 MiB instead of 128 KiB saves thousands
  // of calls into the kernel. What is freed at the end is not given back
  // sooner for it: the pad is only asked for when the heap grows.
  ::mallopt(M_TOP_PAD, 16 << 20);
  return ustel::run_cli(argc, argv);
}
