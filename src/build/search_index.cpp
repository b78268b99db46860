// Placeholder until this module is written.
#include "build/search_index.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::string generate_search_json(const std::vector<const ContentRecord*>&, bool, const std::optional<std::string>&) { return "[]"; }
void run_search_stage(BuildState&) {}

}  // namespace ustel
