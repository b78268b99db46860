// The one writer of JSON files, in the tool's fixed text layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "site/values.h"

namespace ustel {

enum class NonAscii { keep, escape };

// Arrays and objects open on the current line, members indented two spaces
// per level; "[]" and "{}" when empty; no line break after the last bracket.
// With NonAscii::escape, U+007F and every non-ASCII character are written as
// \uXXXX (surrogate pairs above U+FFFF). Not-a-number and the infinities are
// written as null, so every file stays valid JSON. Values without a JSON form
// (dates, timestamps, sets, binary) are written as their display text.
std::string to_json_text(const Value& v, NonAscii non_ascii = NonAscii::keep);

// The same text appended to `out`, laid out as if the value started on a line
// indented by `indent` spaces (its inner lines are indented from there).
void append_json_text(std::string& out, const Value& v, NonAscii non_ascii, size_t indent);

// A JSON string holding `s` (valid UTF-8), appended to `out`.
void append_json_string(std::string& out, std::string_view s, NonAscii non_ascii);

// An object written member by member straight into a buffer, for callers
// whose members do not sit in one mapping:
//   JsonObject obj{out, indent};
//   json_member(obj, "title"); append_json_text(out, title, ..., indent + 2);
//   json_object_end(obj);
// The opening brace is appended when the object is made.
struct JsonObject {
  std::string& out;
  size_t indent = 0;
  size_t members = 0;
  JsonObject(std::string& buffer, size_t indent_spaces);
  // Goes on with an object whose opening brace and first `members_written`
  // members were written earlier (kept from a previous build, say) and have
  // just been appended to `buffer`; nothing is appended now.
  JsonObject(std::string& buffer, size_t indent_spaces, size_t members_written);
};

// Starts the next member: its separator, line, indentation and quoted name.
void json_member(JsonObject& obj, std::string_view name, NonAscii non_ascii = NonAscii::keep);

// The closing brace ("{}" when no member was written).
void json_object_end(JsonObject& obj);

}  // namespace ustel
