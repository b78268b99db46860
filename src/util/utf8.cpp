#include "util/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#include <tmmintrin.h>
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

bool is_valid_utf8_bytewise(std::string_view s) {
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

#if defined(__x86_64__)

namespace {

// Sixteen bytes at a time with the nibble-lookup method: every pair of a byte
// and the one before it is classified by three table lookups (the high and
// low nibble of the first, the high nibble of the second); a pair is wrong
// when the lookups share a class bit, and continuation bytes must be exactly
// those that a lead byte two or three places back calls for.
constexpr uint8_t TOO_SHORT = 1 << 0;   // a lead byte or ASCII where a continuation is due
constexpr uint8_t TOO_LONG = 1 << 1;    // a continuation after ASCII
constexpr uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
constexpr uint8_t TOO_LARGE = 1 << 3;   // F4 90..BF, F5..FF
constexpr uint8_t SURROGATE = 1 << 4;   // ED A0..BF
constexpr uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
constexpr uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr uint8_t OVERLONG_4 = 1 << 6;  // F0 80..8F
constexpr uint8_t TWO_CONTS = 1 << 7;   // a continuation after a continuation
constexpr uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

__attribute__((target("ssse3"))) __m128i _nibble_lookup(__m128i table, __m128i nibbles) {
  return _mm_shuffle_epi8(table, nibbles);
}

// The three lookup tables, indexed by a nibble: the high and low nibble of
// the first byte of a pair, the high nibble of the second.
struct NibbleTables {
  __m128i byte_1_high;
  __m128i byte_1_low;
  __m128i byte_2_high;
};

NibbleTables _nibble_tables() {
  auto c = [](unsigned v) { return static_cast<char>(v); };
  NibbleTables t;
  t.byte_1_high = _mm_setr_epi8(c(TOO_LONG), c(TOO_LONG), c(TOO_LONG), c(TOO_LONG), c(TOO_LONG),
                                c(TOO_LONG), c(TOO_LONG), c(TOO_LONG), c(TWO_CONTS), c(TWO_CONTS),
                                c(TWO_CONTS), c(TWO_CONTS), c(TOO_SHORT | OVERLONG_2), c(TOO_SHORT),
                                c(TOO_SHORT | OVERLONG_3 | SURROGATE),
                                c(TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4));
  const unsigned large = CARRY | TOO_LARGE | TOO_LARGE_1000;
  t.byte_1_low = _mm_setr_epi8(c(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4),
                               c(CARRY | OVERLONG_2), c(CARRY), c(CARRY), c(CARRY | TOO_LARGE),
                               c(large), c(large), c(large), c(large), c(large), c(large), c(large),
                               c(large), c(large | SURROGATE), c(large), c(large));
  const unsigned cont_8 =
      TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4;
  const unsigned cont_9 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE;
  const unsigned cont_ab = TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE;
  t.byte_2_high =
      _mm_setr_epi8(c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT),
                    c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT), c(cont_8), c(cont_9), c(cont_ab),
                    c(cont_ab), c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT), c(TOO_SHORT));
  return t;
}

// The bytes after the last whole block, and a sequence that the last block
// cut, go to the byte-wise check from that sequence's lead byte on.
bool _is_valid_tail(const unsigned char* p, size_t size, size_t i) {
  size_t from = i;
  while (from > 0 && i - from < 3 && (p[from - 1] & 0xC0) == 0x80) --from;
  if (from > 0 && p[from - 1] >= 0xC0) --from;
  return is_valid_utf8_bytewise(
      std::string_view(reinterpret_cast<const char*>(p + from), size - from));
}

__attribute__((target("ssse3"))) bool _is_valid_utf8_ssse3(const unsigned char* p, size_t size) {
  auto c = [](unsigned v) { return static_cast<char>(v); };
  const NibbleTables t = _nibble_tables();
  // Lead bytes too close to the end of a block for their sequence to end in it.
  const __m128i last_complete =
      _mm_setr_epi8(c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF),
                    c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xEF), c(0xDF), c(0xBF));
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  __m128i error = zero;
  __m128i previous = zero;
  __m128i incomplete = zero;
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(input) == 0) {
      error = _mm_or_si128(error, incomplete);  // ASCII where a sequence had to go on
      incomplete = zero;
    } else {
      __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
      __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
      __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
      __m128i special = _mm_and_si128(
          _mm_and_si128(
              _nibble_lookup(t.byte_1_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble)),
              _nibble_lookup(t.byte_1_low, _mm_and_si128(prev1, low_nibble))),
          _nibble_lookup(t.byte_2_high, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble)));
      // Third bytes of three- and four-byte sequences and fourth bytes of
      // four-byte ones, marked in the top bit.
      __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(c(0xE0 - 0x80)));
      __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(c(0xF0 - 0x80)));
      __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(c(0x80)));
      error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
      incomplete = _mm_subs_epu8(input, last_complete);
    }
    previous = input;
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, zero)) != 0xFFFF) return false;
  return _is_valid_tail(p, size, i);
}

// The same method 32 bytes at a time. The lookups work within each 16-byte
// half, and the bytes before each byte come from the half before it.
__attribute__((target("avx2"))) bool _is_valid_utf8_avx2(const unsigned char* p, size_t size) {
  auto c = [](unsigned v) { return static_cast<char>(v); };
  const NibbleTables t = _nibble_tables();
  const __m256i byte_1_high = _mm256_broadcastsi128_si256(t.byte_1_high);
  const __m256i byte_1_low = _mm256_broadcastsi128_si256(t.byte_1_low);
  const __m256i byte_2_high = _mm256_broadcastsi128_si256(t.byte_2_high);
  const char all = c(0xFF);
  const __m256i last_complete = _mm256_setr_epi8(
      all, all, all, all, all, all, all, all, all, all, all, all, all, all, all, all, all, all, all,
      all, all, all, all, all, all, all, all, all, all, c(0xEF), c(0xDF), c(0xBF));
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  __m256i error = zero;
  __m256i previous = zero;
  __m256i incomplete = zero;
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(input) == 0) {
      error = _mm256_or_si256(error, incomplete);
      incomplete = zero;
    } else {
      // The previous block's high half before this block's low half.
      __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
      __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
      __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
      __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
      __m256i special = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(byte_1_high,
                                  _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble)),
              _mm256_shuffle_epi8(byte_1_low, _mm256_and_si256(prev1, low_nibble))),
          _mm256_shuffle_epi8(byte_2_high,
                              _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble)));
      __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(c(0xE0 - 0x80)));
      __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(c(0xF0 - 0x80)));
      __m256i must_continue =
          _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(c(0x80)));
      error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
      incomplete = _mm256_subs_epu8(input, last_complete);
    }
    previous = input;
  }
  if (!_mm256_testz_si256(error, error)) return false;
  return _is_valid_tail(p, size, i);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  static const bool AVX2 = __builtin_cpu_supports("avx2");
  static const bool SSSE3 = __builtin_cpu_supports("ssse3");
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Texts of a block or two take the narrower registers (which the tests of
  // short texts thereby cover on any processor).
  if (AVX2 && s.size() >= 64) return _is_valid_utf8_avx2(p, s.size());
  if (SSSE3 && s.size() >= 16) return _is_valid_utf8_ssse3(p, s.size());
  return is_valid_utf8_bytewise(s);
}

#else

bool is_valid_utf8(std::string_view s) { return is_valid_utf8_bytewise(s); }

#endif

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
  if (s.size() <= n) return s.size();  // no more characters than bytes
  size_t count = 0;                    // code points before i
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a round: the continuation bytes are those below 0xC0 when
  // read as signed bytes (0x80 to 0xBF).
  const __m128i continuation_limit = _mm_set1_epi8(static_cast<char>(0xC0));
  // While the n-th code point is 64 or more away, 64 bytes a round: one count
  // per byte lane (0 to 4), summed across the lanes at the end of the round.
  const __m128i zero = _mm_setzero_si128();
  while (i + 64 <= s.size() && n - count >= 64) {
    __m128i lanes = zero;
    for (size_t k = 0; k < 64; k += 16) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + k));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(b, continuation_limit));  // -1 per continuation
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);  // the two halves' sums
    auto continuation = static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    count += 64 - continuation;
    i += 64;
  }
  while (i + 16 <= s.size()) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto continuation =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, continuation_limit)));
    // The bits counted in the register (no popcnt instruction is assumed).
    continuation -= (continuation >> 1) & 0x5555;
    continuation = (continuation & 0x3333) + ((continuation >> 2) & 0x3333);
    continuation = (continuation + (continuation >> 4)) & 0x0F0F;
    continuation = (continuation + (continuation >> 8)) & 0x1F;
    size_t starts = 16 - continuation;
    if (count + starts > n) break;
    count += starts;
    i += 16;
  }
#endif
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
