// Placeholder until this module is written.
#include "cli/commands.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void register_site(const std::string&, const std::optional<std::string>&, const RemoteSettings&) { throw CommandError{"register is not available yet"}; }

}  // namespace ustel
