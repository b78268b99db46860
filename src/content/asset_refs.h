// Finding references to files under assets/ in free text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ustel {

// Every non-overlapping match, left to right, of "assets/" followed by one or
// more word characters (Unicode letters and numbers of any script, "_"),
// ".", "-" or "/".
std::vector<std::string> find_asset_references(std::string_view text);

// The same matches as views into `text`, for callers that keep only some.
std::vector<std::string_view> find_asset_reference_views(std::string_view text);

}  // namespace ustel
