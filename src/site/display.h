// Display text of values, the empty-value test and the yes-flag test.
#pragma once

#include <string>
#include <vector>

#include "site/values.h"

namespace ustel {

// The text the tool makes of a value when it prints it, writes it outside
// JSON or compares it as text ("True", "None", "1e-05", "2024-01-05", ...).
// Sequences, mappings and sets show in a bracketed form: [1, 'a'], {'k': 'v'}.
std::string display_text(const Value& v);

// Shortest decimal that reads back as the same double, always with a point
// or an exponent: 1.5, 100.0, 1e-05, 1e+16, inf, -inf, nan, -0.0.
std::string format_float(double d);

// A text quoted for display: 'x', or "it's" when it holds a single quote and
// no double quote, with backslash escapes for unprintable characters.
std::string quote_text(const std::string& s);

// "[" + quoted items joined by ", " + "]", e.g. ['fr_CA', 'x y', "it's"].
std::string display_text_list(const std::vector<std::string>& items);

// Null, false, 0, 0.0, "", and empty collections are empty values.
bool is_empty_value(const Value& v);

// "X is set": present and not an empty value.
inline bool is_set(const Value* v) { return v && !is_empty_value(*v); }

// "X, or else Y".
inline const Value& or_else(const Value* x, const Value& y) { return is_set(x) ? *x : y; }

// A switch is on when the display text of its value, lower-cased, is "yes" or
// "true"; absent (nullptr) counts as off.
bool yes_flag(const Value* v);

}  // namespace ustel
