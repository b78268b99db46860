// The order of sort keys and section codes, which may be values of any
// kind.
#pragma once

#include "site/values.h"

namespace ustel {

// One total order over sort keys and codes of any kind: numbers (booleans as
// 0 and 1) by value before every other kind, which compare by display text.
int compare_order_keys(const Value& a, const Value& b);

}  // namespace ustel
