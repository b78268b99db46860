// Placeholder until this module is written.
#include "content/frontmatter.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

FrontMatter split_frontmatter(std::string_view text) { return {Value(Mapping{}), std::string(text)}; }
FrontMatter parse_frontmatter(const std::filesystem::path&) { throw std::logic_error("not implemented"); }

}  // namespace ustel
