#include "cli/cli.h"

int main(int argc, char** argv) { return ustel::run_cli(argc, argv); }
