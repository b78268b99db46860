// Placeholder until this module is written.
#include "site/json_read.h"
namespace ustel {
std::optional<Value> parse_json(std::string_view) { return std::nullopt; }
}  // namespace ustel
