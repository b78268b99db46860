// Placeholder until this module is written.
#include "site/json_text.h"
namespace ustel {
std::string to_json_text(const Value&, NonAscii) { return "{}"; }
}  // namespace ustel
