// UTF-8 decoding and encoding.
#pragma once

#include <string>
#include <string_view>

namespace ustel {

bool is_valid_utf8(std::string_view s);
// The same check a byte (or a run of ASCII) at a time, without the vector
// instructions that is_valid_utf8 uses where the processor has them.
bool is_valid_utf8_bytewise(std::string_view s);

// Code points of a valid UTF-8 text.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

size_t count_code_points(std::string_view s);

// The first `n` code points of a valid UTF-8 text.
std::string utf8_prefix(std::string_view s, size_t n);
// Its length in bytes.
size_t utf8_prefix_length(std::string_view s, size_t n);

}  // namespace ustel
