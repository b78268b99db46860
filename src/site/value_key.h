// A hashable key for a value, equal exactly when two values are the same
// value (same kind and content), so sections, section ids and draft codes can
// be looked up by hash instead of by scanning.
#pragma once

#include <string>

#include "site/values.h"

namespace ustel {

// The kind, then the display text: display texts of two different values of
// one scalar kind always differ, and the only equal values whose texts differ
// (0.0 and -0.0) are empty values, which never serve as codes.
std::string value_key(const Value& v);

// Sequences, mappings, sets and byte strings name no section: a section id
// of such a kind neither matches nor creates one.
bool names_a_section(const Value& v);

}  // namespace ustel
