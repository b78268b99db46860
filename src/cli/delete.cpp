// Placeholder until this module is written.
#include "cli/commands.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void delete_site(const std::string&) { throw CommandError{"delete is not available yet"}; }

}  // namespace ustel
