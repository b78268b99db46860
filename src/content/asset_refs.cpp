// Placeholder until this module is written.
#include "content/asset_refs.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::vector<std::string> find_asset_references(std::string_view) { return {}; }

}  // namespace ustel
