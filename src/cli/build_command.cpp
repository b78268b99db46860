#include "build/pipeline.h"
#include "build/strict.h"
#include "cli/commands.h"
#include "cli/registry.h"
#include "util/console.h"

namespace ustel {

void build(const std::string& name, const std::string& path_override, bool strict) {
  size_t warnings_before = warning_count();
  std::filesystem::path site_path = resolve_site_path(name, path_override);
  print_line("Building: " + site_path.string());
  BuildState state = run_build(site_path);
  if (strict) finish_strict_build(strict_inputs(state), warnings_before);
  print_line("Build complete.", Colour::green);
  // The command ends the process: the build's records (tens of thousands of
  // small blocks on a large site) go back with it at once, which is faster
  // than freeing them one by one. Still reachable, so no leak is reported.
  static BuildState* finished = nullptr;
  delete finished;
  finished = new BuildState(std::move(state));
}

}  // namespace ustel
