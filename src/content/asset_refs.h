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

}  // namespace ustel
