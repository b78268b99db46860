#include "content/title_case.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace ustel {

namespace {

constexpr UChar32 CAPITAL_SIGMA = 0x03A3;
constexpr UChar32 SMALL_SIGMA = 0x03C3;
constexpr UChar32 FINAL_SIGMA = 0x03C2;

bool _is_cased(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASED); }
bool _is_case_ignorable(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE); }

// One case map for the whole process, in the root locale (no Turkish or
// Lithuanian special cases). Title-casing treats the given text as one
// segment and changes only its first character, so applied to a single code
// point it gives that code point's full title-case mapping.
UCaseMap* _case_map() {
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open(
        "", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE,
        &status);
    return std::unique_ptr<UCaseMap, Closer>(U_SUCCESS(status) ? m : nullptr);
  }();
  return map.get();
}

enum class Mapping { lower, title };

// Appends the full case mapping of `c` (one or more code points) to `out`.
void _append_mapped(std::string& out, UChar32 c, Mapping mapping) {
  char src[U8_MAX_LENGTH];
  int32_t src_len = 0;
  U8_APPEND_UNSAFE(src, src_len, c);
  UCaseMap* map = _case_map();
  if (map) {
    char dest[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapping == Mapping::lower
                    ? ucasemap_utf8ToLower(map, dest, sizeof dest, src, src_len, &status)
                    : ucasemap_utf8ToTitle(map, dest, sizeof dest, src, src_len, &status);
    if (U_SUCCESS(status) && n >= 0 && n <= static_cast<int32_t>(sizeof dest)) {
      out.append(dest, static_cast<size_t>(n));
      return;
    }
  }
  out.append(src, static_cast<size_t>(src_len));
}

// A capital sigma lower-cases to the final form when a cased character stands
// before it and none after it, case-ignorable characters skipped both ways.
UChar32 _lower_sigma(const std::vector<UChar32>& cps, size_t i) {
  size_t j = i;
  while (j > 0 && _is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !_is_cased(cps[j - 1])) return SMALL_SIGMA;
  size_t k = i + 1;
  while (k < cps.size() && _is_case_ignorable(cps[k])) ++k;
  return (k == cps.size() || !_is_cased(cps[k])) ? FINAL_SIGMA : SMALL_SIGMA;
}

bool _is_ascii(std::string_view text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

bool _ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

std::string _ascii_title_case(std::string_view text) {
  std::string out(text);
  bool previous_cased = false;
  for (char& ch : out) {
    bool cased = _ascii_letter(ch);
    if (previous_cased && ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
    else if (!previous_cased && ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 'a' + 'A');
    previous_cased = cased;
  }
  return out;
}

}  // namespace

std::string title_case(std::string_view text) {
  if (_is_ascii(text)) return _ascii_title_case(text);

  std::vector<UChar32> cps;
  cps.reserve(text.size());
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    cps.push_back(c < 0 ? 0xFFFD : c);
  }

  std::string out;
  out.reserve(text.size() + 8);
  bool previous_cased = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    UChar32 c = cps[i];
    if (previous_cased && c == CAPITAL_SIGMA) {
      char buf[U8_MAX_LENGTH];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, _lower_sigma(cps, i));
      out.append(buf, static_cast<size_t>(len));
    } else {
      _append_mapped(out, c, previous_cased ? Mapping::lower : Mapping::title);
    }
    previous_cased = _is_cased(c);
  }
  return out;
}

std::string title_from_name(std::string_view name) {
  std::string spaced(name);
  for (char& ch : spaced)
    if (ch == '_' || ch == '-') ch = ' ';
  return title_case(spaced);
}

}  // namespace ustel
