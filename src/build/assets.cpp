// Placeholder until this module is written.
#include "build/assets.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void _collect_yaml_assets(const Value&, const std::string&, std::vector<std::pair<std::string, std::string>>&) {}
std::vector<std::string> validate_assets(const BuildState&) { return {}; }
void run_asset_stage(const BuildState&) {}

}  // namespace ustel
