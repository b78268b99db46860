// Splitting a Markdown file into its YAML front matter and its body.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "site/values.h"

namespace ustel {

struct FrontMatter {
  Value metadata;  // always a mapping (empty when there is no usable block)
  std::string body;
};

// Splits an already decoded, line-ending-normalised text.
FrontMatter split_frontmatter(std::string_view text);

// Reads the file and splits it; (empty mapping, "") when it cannot be read
// or is not valid UTF-8.
FrontMatter parse_frontmatter(const std::filesystem::path& filepath);

}  // namespace ustel
