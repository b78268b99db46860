#include "content/title_case.h"

#include <gtest/gtest.h>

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
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(title_case(c.in), c.out);
  }
}

TEST(TitleCase, NameHyphensAndUnderscoresBecomeSpaces) {
  EXPECT_EQ(title_from_name("my_first-page"), "My First Page");
  EXPECT_EQ(title_from_name("__x--y"), "  X  Y");
  EXPECT_EQ(title_from_name("straße_ΟΔΟΣ"), "Straße Οδος");
}

}  // namespace
}  // namespace ustel
