#include "cli/commands.h"
#include "util/failure.h"

namespace ustel {

void serve(const ServeOptions&) { throw CommandError{"serve is not available yet."}; }

}  // namespace ustel
