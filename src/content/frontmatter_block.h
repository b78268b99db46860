// Locating the front-matter block of a Markdown text, apart from reading its
// YAML, so the scan can cut the body without copying the whole file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "site/values.h"

namespace ustel {

struct FrontMatterBlock {
  std::string_view metadata;  // the YAML text between the fences (a view into the text)
  size_t body_start = 0;      // offset of the body within the text
};

// The block at the very start of `text`: "---", whitespace holding a line
// feed, the metadata (shortest possible), a line feed, "---", whitespace
// holding a line feed. Whitespace is Unicode whitespace; only "\n" counts as
// a line feed. nullopt when there is no block.
std::optional<FrontMatterBlock> find_frontmatter_block(std::string_view text);

// The metadata of a block's YAML text: always a mapping. A parse failure, an
// empty value or a value that is not a mapping gives an empty mapping.
Value read_frontmatter_metadata(std::string_view yaml_text);

// The same for the block found in `text`, with the reason when the block is
// not usable (a YAML error with its position in the file's lines, or a list
// or single value in place of a mapping). An empty block is no problem.
// An unusable block may still say plainly that the page is a draft; then
// `draft_line` is the line of the file that says so, and the page must not
// be published (see unreadable_draft_line).
struct FrontMatterReading {
  Value metadata;
  std::optional<std::string> problem;
  std::optional<size_t> draft_line;
};
FrontMatterReading read_block_metadata(std::string_view text, const FrontMatterBlock& block);

// In the text of a block that cannot be read as a whole, the first line
// (counted from 0) that sets the top-level key `draft` to a value that makes
// a draft, or to one that cannot be read on its own line: losing the flag
// with the rest of the block would publish the page, so any doubt counts as
// a draft. A draft line reading an empty value (`draft: no`) does not count.
std::optional<size_t> unreadable_draft_line(std::string_view yaml_text);

// Byte length of the whitespace character at text[i] (0 when it is none).
// Whitespace: "\t" to "\r", U+001C to U+001F, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
size_t whitespace_length(std::string_view text, size_t i);

}  // namespace ustel
