// Looking up one registered site by the name the user typed.
#pragma once

#include <string>

#include "cli/registry.h"

namespace ustel {

// The entry stored under `name` in the registry's `sites`, or nullptr.
// Names are compared exactly (case-sensitive, the empty name included).
const Value* find_registered_site(const Registry& reg, const std::string& name);

}  // namespace ustel
