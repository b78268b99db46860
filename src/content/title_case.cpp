// Placeholder until this module is written.
#include "content/title_case.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::string title_case(std::string_view text) { return std::string(text); }
std::string title_from_name(std::string_view name) { return std::string(name); }

}  // namespace ustel
