// Placeholder until this module is written.
#include "site/yaml_reader.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

YamlResult read_yaml(std::string_view) { return YamlError{"YAML reader not available yet"}; }

}  // namespace ustel
