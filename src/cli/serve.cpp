#include "cli/commands.h"
#include "cli/registry.h"
#include "serve/session.h"
#include "util/failure.h"

namespace ustel {

// The port was checked when the command line was read (a usage error).
void serve(const ServeOptions& options) {
  serve_site({resolve_site_path(options.name, options.path_override), options.host,
              std::stoi(options.port), options.allowed_hosts, options.strict, options.poll});
}

}  // namespace ustel
