// Placeholder until this module is written.
#include "build/navigation.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

int compare_order_keys(const Value&, const Value&) { return 0; }
MergedSections merge_sections(const std::vector<const ContentRecord*>&, const std::vector<Value>&) { return {}; }
std::vector<Value> build_page_nav(const std::vector<VariantGroup>&, const std::vector<Value>&, bool, const std::optional<std::string>&) { return {}; }
std::string auto_creation_notice(const std::vector<std::string>&) { return {}; }

}  // namespace ustel
