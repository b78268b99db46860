// Placeholder until this module is written.
#include "site/config.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

Value read_config(const std::filesystem::path&) { return Value(Mapping{}); }
CategoryInfo get_category_info(const Value&) { return {}; }
ConfigStageResult run_config_stage(const std::filesystem::path& site_path) { return {read_config(site_path), {}, {}}; }

}  // namespace ustel
