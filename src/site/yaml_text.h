// Checks on the raw text of a YAML document that LibYAML does not make the
// way this reader wants them (characters, byte-order marks, tabs), and the
// line/column descriptions used in every reader error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ustel {

// A problem found at a byte offset of the text.
struct TextProblem {
  size_t offset = 0;
  std::string problem;
};

// The first byte sequence that is not UTF-8, or the first character outside
// the printable set (controls other than tab, line feed and carriage return;
// U+007F; U+0080-U+009F except U+0085; U+FFFE; U+FFFF).
std::optional<TextProblem> find_unprintable_character(std::string_view text);

// The description of a tab where none may stand.
extern const char* const MISPLACED_TAB;

// The first place where the text breaks a layout rule that LibYAML does not
// enforce: a tab outside the places a tab may stand (inside a quoted scalar,
// in a block scalar's content after its indentation, in a comment), a
// comment that follows a block scalar's indicators without a space, or a
// tag or directive followed by something other than a space or a line end. A
// character `tab_stand_in` (when not empty) counts as a tab. `text` must be
// UTF-8; when LibYAML finds an error in it, only the part before the error
// is checked.
std::optional<TextProblem> find_layout_problem(std::string_view text,
                                               std::string_view tab_stand_in = {});

// Byte offset of the character with index `char_index` (as LibYAML counts),
// and back.
size_t byte_offset_of_char(std::string_view text, size_t char_index);
size_t char_index_of_byte(std::string_view text, size_t offset);

// "  in line L, column C:" and the line with a caret under the position,
// each on its own line after a line break. Columns count from 1, lines from
// `first_line` (a text cut out of a larger file counts in the file's lines).
std::string describe_position(std::string_view text, size_t offset, size_t first_line = 1);

}  // namespace ustel
