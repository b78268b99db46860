// Reading YAML documents into values, with the tool's own exact typing of
// plain scalars on top of LibYAML's parser.
#pragma once

#include <cstddef>
#include <optional>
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
// document marker, is null. Never throws for bad input. Error positions
// count lines from `first_line`, for a text that starts further down a file.
YamlResult read_yaml(std::string_view text, size_t first_line = 1);

// Why a document whose keys are read by name gives none although it holds
// something ("a list where a mapping of keys was expected", or the same for
// a single value); nullopt for a mapping or an empty value.
std::optional<std::string> not_a_mapping_problem(const Value& v);

}  // namespace ustel
