// Placeholder until this module is written.
#include "cli/commands.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void fetch_deps(const std::string&, const std::string&, const RemoteSettings&) { throw CommandError{"fetch-deps is not available yet"}; }

}  // namespace ustel
