// Placeholder until this module is written.
#include "site/display.h"

namespace ustel {
std::string display_text(const Value& v) { auto t = as_text(v); return t ? *t : std::string("?"); }
std::string format_float(double) { return "0.0"; }
std::string quote_text(const std::string& s) { return "'" + s + "'"; }
std::string display_text_list(const std::vector<std::string>&) { return "[]"; }
bool is_empty_value(const Value& v) { return is_null(v); }
bool yes_flag(const Value*) { return false; }
}  // namespace ustel
