#include "content/title_case.h"

#include <gtest/gtest.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

namespace ustel {
namespace {

struct TitleCase {
  std::string in;
  std::string out;
};

TEST(TitleCase, PredecessorCasedLowersEverythingElseTitles) {
  const TitleCase cases[] = {
      {"my first page", "My First Page"},
      {"ABC def", "Abc Def"},
      {"x2y", "X2Y"},
      {"don't", "Don'T"},
      {"v1.2 notes", "V1.2 Notes"},
      {"about.fr", "About.Fr"},
      {"", ""},
      {"k", "K"},
      // Full mappings: one character may become several.
      {"ßtraße", "Sstraße"},
      {"ﬁsh", "Fish"},
      {"ﬀ ﬃ", "Ff Ffi"},
      {"ŉx", "ʼNx"},
      {"\u0390", "\u0399\u0308\u0301"},
      {"İSTANBUL", "İstanbul"},
      // Title-case letters of their own.
      {"ǆungla", "ǅungla"},
      {"ǅX", "ǅx"},
      // Final sigma, with case-ignorable characters skipped around it.
      {"ΣΑΣ", "Σας"},
      {"ΟΔΟΣ ΟΔΟΣ.", "Οδος Οδος."},
      {"ΑΣ'Σ", "Ασ'Σ"},
      {"aΣb", "Aσb"},
      {"Σ", "Σ"},
      // Cased letters without a counterpart and case-bearing symbols.
      {"ªb", "ªb"},
      {"ĸX", "ĸx"},
      {"ⒶⒷ c", "Ⓐⓑ C"},
      // Combining marks are not cased and end the word; U+0345 is cased.
      {"e\u0301X", "E\u0301X"},
      {"\u0345x", "Ιx"},
      {"a\u0345b", "A\u0345b"},
      {"日本語 text", "日本語 Text"},
      {"é", "É"},
      // A cased character of any category takes its title form at a word
      // start: a letter number (small roman numeral one) and a lower-case
      // letter whose title form is a plain capital (long s).
      {"ⅰ", "Ⅰ"},
      {"ⅰⅱ ⅰ", "Ⅰⅱ Ⅰ"},
      {"xⅰ", "Xⅰ"},
      {"ſ", "S"},
      {"ſtraße ſ", "Straße S"},
      {"aſ", "Aſ"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(title_case(c.in), c.out);
  }
}

// ICU's full title-case mapping of one code point, as UTF-8: the string of
// that code point alone, titled as one segment, with nothing lowered and no
// skipping ahead to a letter.
std::string _icu_title_of(UChar32 c) {
  char16_t src[U16_MAX_LENGTH];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  char16_t dest[16];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = icu::CaseMap::toTitle(
      "", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE,
      nullptr, src, src_len, dest, 16, nullptr, status);
  EXPECT_TRUE(U_SUCCESS(status)) << std::hex << c;
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 m;
    U16_NEXT(dest, i, n, m);
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, m);
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

std::string _utf8_of(UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  return std::string(buf, static_cast<size_t>(len));
}

// A name of one character has no cased predecessor, so it takes that
// character's full title-case mapping, whatever its category: for every
// code point, the same as ICU's own mapping. Where that mapping is a single
// code point it is also the simple mapping of the character database.
TEST(TitleCase, OneCodePointTakesItsFullTitleMapping) {
  int cased = 0, mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::string expected = _icu_title_of(c);
    if (u_hasBinaryProperty(c, UCHAR_CASED)) ++cased;
    std::string got = title_case(_utf8_of(c));
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << c << ": " << got << " instead of " << expected;
    }
    int32_t i = 0, n = static_cast<int32_t>(expected.size());
    UChar32 first;
    U8_NEXT(expected.data(), i, n, first);
    if (i == n) {
      EXPECT_EQ(first, u_totitle(c)) << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(cased, 4000);  // the check ran over the cased characters
}

TEST(TitleCase, NameHyphensAndUnderscoresBecomeSpaces) {
  EXPECT_EQ(title_from_name("my_first-page"), "My First Page");
  EXPECT_EQ(title_from_name("__x--y"), "  X  Y");
  EXPECT_EQ(title_from_name("straße_ΟΔΟΣ"), "Straße Οδος");
}

}  // namespace
}  // namespace ustel
