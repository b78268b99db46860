#include "util/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first byte at or after `p` that is not ASCII, or `end`.
const unsigned char* _skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  // 32 bytes a round while the text is ASCII: one test for two 16-byte blocks.
  while (end - p >= 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
      p += 32;
      continue;
    }
    int high = _mm_movemask_epi8(a);
    if (high) return p + __builtin_ctz(static_cast<unsigned>(high));
    return p + 16 + __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(b)));
  }
#endif
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t high = word & 0x8080808080808080ULL;
    if (high) return p + __builtin_ctzll(high) / 8;  // little-endian byte order
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

bool _is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  for (;;) {
    p = _skip_ascii(p, end);
    if (p == end) return true;
    // A run of multi-byte sequences (accented Latin, Greek, Cyrillic, CJK
    // text), checked one sequence at a time until the next ASCII byte; the
    // ranges of the second byte rule out overlong forms, surrogates and
    // values above U+10FFFF.
    do {
      const unsigned char c = *p;
      const size_t left = static_cast<size_t>(end - p);
      if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !_is_continuation(p[1])) return false;
        p += 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !_is_continuation(p[1]) || !_is_continuation(p[2])) return false;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return false;
        p += 3;
      } else if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !_is_continuation(p[1]) || !_is_continuation(p[2]) ||
            !_is_continuation(p[3]))
          return false;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return false;
        p += 4;
      } else {
        return false;  // a stray continuation byte, C0, C1 or F5 to FF
      }
    } while (p < end && *p >= 0x80);
  }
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
