// Placeholder until this module is written.
#include "content/scan.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

Variant identify_variant(const std::string&, const std::set<std::string>&) { throw std::logic_error("not implemented"); }
ScanResult scan_and_categorize(const std::filesystem::path&, const std::filesystem::path&, const std::set<std::string>&) { return {}; }
std::vector<VariantGroup> group_by_base(const std::vector<ContentRecord>&) { return {}; }
const ContentRecord& select_primary(const VariantGroup& group, const std::optional<std::string>&) { return *group.variants.front().second; }

}  // namespace ustel
