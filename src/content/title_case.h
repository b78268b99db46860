// Title-casing with full Unicode case mappings, for derived page titles and
// the names of auto-created sections.
#pragma once

#include <string>
#include <string_view>

namespace ustel {

// A character whose predecessor is cased goes to lower case, every other
// character to title case (ß at a word start becomes Ss; Final_Sigma applies).
std::string title_case(std::string_view text);

// "-" and "_" become spaces, then title_case: my_first-page -> My First Page.
std::string title_from_name(std::string_view name);

}  // namespace ustel
