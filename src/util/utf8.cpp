#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace ustel {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF included).
size_t sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const size_t size = s.size();
  size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time; then straight to the first byte
    // that is not ASCII.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      uint64_t high = word & 0x8080808080808080ULL;
      if (!high) {
        i += 8;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctzll(high)) / 8;  // little-endian byte order
    } else if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences (Latin, Greek, Cyrillic letters) are the common
    // case in text that is not ASCII: checked here without the general path.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF && i + 1 < size &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = sequence_length(s, i);
    if (n == 0) {  // not expected for valid input; keep going with U+FFFD
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t utf8_prefix_length(std::string_view s, size_t n) {
  size_t count = 0;  // code points before i
  size_t i = 0;
  // Eight bytes at a time while the n-th code point cannot start among them:
  // every byte that is not a continuation byte (10xxxxxx) starts one.
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    uint64_t continuation = word & ~(word << 1) & 0x8080808080808080ULL;
    // One bit per continuation byte, summed into the top byte.
    size_t starts = 8 - static_cast<size_t>(((continuation >> 7) * 0x0101010101010101ULL) >> 56);
    if (count + starts > n) break;
    count += starts;
    i += 8;
  }
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string utf8_prefix(std::string_view s, size_t n) {
  return std::string(s.substr(0, utf8_prefix_length(s, n)));
}

}  // namespace ustel
