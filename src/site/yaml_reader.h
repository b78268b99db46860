// Reading YAML documents into values, with the tool's own exact typing of
// plain scalars on top of LibYAML's parser.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "site/values.h"

namespace ustel {

struct YamlError {
  // What went wrong and where, naming the line and column; may span several
  // lines. Shown verbatim in the nav.yml warning.
  std::string description;
};

using YamlResult = std::variant<Value, YamlError>;

// Reads one YAML document. An empty text, or one holding only comments or a
// document marker, is null. Never throws for bad input.
YamlResult read_yaml(std::string_view text);

}  // namespace ustel
