// The search index, search.json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/scan.h"

namespace ustel {

struct BuildState;

std::string generate_search_json(const std::vector<const ContentRecord*>& records,
                                 bool categories_use,
                                 const std::optional<std::string>& default_code);

// Writes search.json and prints "  Wrote search.json ({n} entries)".
void run_search_stage(BuildState& state);

}  // namespace ustel
