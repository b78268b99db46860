// The search index, search.json.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/scan.h"

namespace ustel {

struct BuildState;

std::string generate_search_json(const std::vector<const ContentRecord*>& records,
                                 bool categories_use,
                                 const std::optional<std::string>& default_code);

// The same text, handed to `sink` in pieces of about a megabyte.
void write_search_json(const std::vector<const ContentRecord*>& records, bool categories_use,
                       const std::optional<std::string>& default_code,
                       const std::function<void(std::string_view)>& sink);

// Writes search.json and prints "  Wrote search.json ({n} entries)".
void run_search_stage(BuildState& state);

}  // namespace ustel
