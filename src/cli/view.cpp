// Placeholder until this module is written.
#include "cli/commands.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void view(const std::string&) { throw CommandError{"view is not available yet"}; }

}  // namespace ustel
