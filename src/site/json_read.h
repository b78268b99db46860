// Reading JSON into the value model, keeping member order and the exact value
// of large integers.
#pragma once

#include <optional>
#include <string_view>

#include "site/values.h"

namespace ustel {

// nullopt when the text is not valid JSON (a leading byte-order mark included).
std::optional<Value> parse_json(std::string_view text);

}  // namespace ustel
