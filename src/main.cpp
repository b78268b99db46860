/*
 * Makes one tuning call before anything else, then returns run_cli's result as the exit status.
 */
#include "cli/cli.h"
#include "util/parallel.h"

int main(int argc, char** argv) {
  ustel::tune_heap_growth();
  return ustel::run_cli(argc, argv);
}
