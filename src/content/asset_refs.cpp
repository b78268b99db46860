#include "content/asset_refs.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ustel {

namespace {

constexpr std::string_view ASSET_PREFIX = "assets/";

bool _ascii_path_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '/';
}

// Letters and numbers of any script count; combining marks do not.
bool _word_code_point(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// End of the run of path characters starting at `i`.
size_t _path_run_end(std::string_view text, size_t i) {
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!_ascii_path_char(b)) break;
      ++i;
      continue;
    }
    int32_t k = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), k, n, c);  // an invalid sequence gives c < 0 and ends the run
    if (!_word_code_point(c)) break;
    i = static_cast<size_t>(k);
  }
  return i;
}

// The next "assets/" at or after `from`. Sixteen places are tried at once
// for its first and last bytes, an "a" with a "/" six bytes on, which rules
// out almost every place of ordinary text without looking at it further.
size_t _find_prefix(std::string_view text, size_t from) {
  const size_t n = ASSET_PREFIX.size();
  if (from >= text.size() || text.size() - from < n) return std::string_view::npos;
  const char* data = text.data();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(ASSET_PREFIX.front());
  const __m128i last = _mm_set1_epi8(ASSET_PREFIX.back());
  auto candidates_at = [&](size_t at) {
    __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
    return _mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last));
  };
  // Two blocks a round, one test for both: most rounds find nothing.
  for (; text.size() - i >= n - 1 + 32; i += 32) {
    __m128i low = candidates_at(i), high = candidates_at(i + 16);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) continue;
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                      (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
    for (; candidates; candidates &= candidates - 1) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(candidates));
      if (std::memcmp(data + at + 1, ASSET_PREFIX.data() + 1, n - 2) == 0) return at;
    }
  }
  for (; text.size() - i >= n - 1 + 16; i += 16) {
    __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
    for (; candidates; candidates &= candidates - 1) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(candidates));
      if (std::memcmp(data + at + 1, ASSET_PREFIX.data() + 1, n - 2) == 0) return at;
    }
  }
#endif
  for (; text.size() - i >= n; ++i)
    if (std::memcmp(data + i, ASSET_PREFIX.data(), n) == 0) return i;
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> find_asset_reference_views(std::string_view text) {
  std::vector<std::string_view> refs;
  size_t from = 0;
  for (size_t at = _find_prefix(text, from); at != std::string_view::npos;
       at = _find_prefix(text, from)) {
    size_t end = _path_run_end(text, at + ASSET_PREFIX.size());
    if (end == at + ASSET_PREFIX.size()) {
      from = at + 1;  // "assets/" alone is no reference
      continue;
    }
    refs.push_back(text.substr(at, end - at));
    from = end;
  }
  return refs;
}

std::vector<std::string> find_asset_references(std::string_view text) {
  std::vector<std::string_view> views = find_asset_reference_views(text);
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace ustel
