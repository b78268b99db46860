// Placeholder until this module is written.
#include "build/pwa.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::vector<std::string> precache_list(const std::filesystem::path&, const Value&) { return {}; }
void generate_pwa(const std::filesystem::path&, const Value&) {}
void run_pwa_stage(const BuildState&) {}

}  // namespace ustel
