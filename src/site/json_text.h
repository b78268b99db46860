// The one writer of JSON files, in the tool's fixed text layout.
#pragma once

#include <string>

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

}  // namespace ustel
