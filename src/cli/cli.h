// The command group: parsing, dispatch and the failure convention.
#pragma once

namespace ustel {

// Runs one command line; returns the process exit status.
int run_cli(int argc, char** argv);

}  // namespace ustel
