#include "build/pipeline.h"
#include "cli/commands.h"
#include "cli/registry.h"
#include "util/console.h"

namespace ustel {

void build(const std::string& name, const std::string& path_override, [[maybe_unused]] bool strict) {
  std::filesystem::path site_path = resolve_site_path(name, path_override);
  print_line("Building: " + site_path.string());
  run_build(site_path);
  print_line("Build complete.", Colour::green);
}

}  // namespace ustel
