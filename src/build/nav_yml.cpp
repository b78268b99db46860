// Placeholder until this module is written.
#include "build/nav_yml.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

ExistingNav read_nav_yml_quietly(const std::filesystem::path&) { return {}; }
std::string _emit_value(const Value&) { return {}; }
std::string generate_nav_yml(const std::vector<Value>&, const std::vector<Value>&, bool) { return {}; }
void run_navigation_stage(BuildState&) {}

}  // namespace ustel
