#include "cli/commands.h"
#include "cli/registry.h"
#include "remote/fetch_deps.h"

namespace ustel {

void fetch_deps(const std::string& name, const std::string& path_override,
                const RemoteSettings& settings) {
  fetch_deps_for_site(resolve_site_path(name, path_override), settings);
}

}  // namespace ustel
