#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ustel {
namespace {

// The plain definition, one code point at a time: the shortest form of a
// value up to U+10FFFF that is not a surrogate.
bool simple_is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < SMALLEST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Both checks against the definition.
void expect_agrees(const std::string& s) {
  bool valid = simple_is_valid_utf8(s);
  EXPECT_EQ(is_valid_utf8(s), valid) << testing::PrintToString(s);
  EXPECT_EQ(is_valid_utf8_bytewise(s), valid) << testing::PrintToString(s);
}

// Sequences at the edges of validity, valid and not.
const std::vector<std::string> TRICKY = {"\xc2\x80",
                                         "\xdf\xbf",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xe0\xa0\x80",
                                         "\xef\xbf\xbf",
                                         "\xed\x9f\xbf",
                                         "\xee\x80\x80",
                                         "\xf0\x90\x80\x80",
                                         "\xf4\x8f\xbf\xbf",
                                         "\xf0\x9f\x98\x80",
                                         "\xc0\x80",
                                         "\xc1\xbf",
                                         "\xe0\x80\x80",
                                         "\xe0\x9f\xbf",
                                         "\xf0\x80\x80\x80",
                                         "\xf0\x8f\xbf\xbf",
                                         "\xed\xa0\x80",
                                         "\xed\xbf\xbf",
                                         "\xf4\x90\x80\x80",
                                         "\xf5\x80\x80\x80",
                                         "\xf8\x88\x80\x80",
                                         "\xff",
                                         "\xfe",
                                         "\x80",
                                         "\xbf",
                                         "\xc3",
                                         "\xe2\x82",
                                         "\xf0\x9f\x98",
                                         "\xc3\x28",
                                         "\xe2\x28\xac",
                                         "\xf0\x9f\x28\x80",
                                         "\xc3\xa9\x80",
                                         "\x7f",
                                         std::string(1, '\0')};

TEST(Utf8, ValidationAgreesWithTheDefinitionAtEveryOffset) {
  // Each sequence at every offset of 16- and 32-byte blocks, after ASCII or
  // after two-byte text, with tails that end inside and after a block; texts
  // from 64 bytes on take the 32-byte path where the processor has one.
  for (const std::string& seq : TRICKY) {
    for (const std::string filler : {"a", "\xc3\xa9", "\xe2\x82\xac"}) {
      for (size_t offset = 0; offset <= 72; ++offset) {
        std::string lead;
        while (lead.size() < offset) lead += filler;
        for (size_t tail : {0, 1, 7, 17, 33}) {
          std::string s = lead + seq + std::string(tail, 'b');
          expect_agrees(s);
          std::string twice = s + seq;
          expect_agrees(twice);
        }
      }
    }
  }
}

TEST(Utf8, ValidationAgreesWithTheDefinitionOnMixedText) {
  // Texts of valid pieces (ASCII runs and the first, valid, tricky
  // sequences) with one piece of any kind somewhere among them.
  std::vector<std::string> valid(TRICKY.begin(), TRICKY.begin() + 11);
  valid.insert(valid.end(), {"x", "hello world, ", std::string(16, 'z'), "\xc3\xa9t\xc3\xa9"});
  uint32_t state = 12345;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    size_t count = next() % 24;
    size_t odd_one = next() % 24;
    for (size_t k = 0; k < count; ++k)
      s += k == odd_one ? TRICKY[next() % TRICKY.size()] : valid[next() % valid.size()];
    expect_agrees(s);
  }
  expect_agrees("");
  expect_agrees(std::string(1000, 'a') + "\xf0\x9f\x98\x80");
  expect_agrees(std::string(1000, 'a') + "\xf0\x9f\x98");
}

TEST(Utf8, CountsAndCutsByCodePoint) {
  EXPECT_EQ(count_code_points("caf\xc3\xa9\xf0\x9f\x98\x80"), 5u);
  EXPECT_EQ(utf8_prefix("caf\xc3\xa9\xf0\x9f\x98\x80", 4), "caf\xc3\xa9");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(encode_utf8(decode_utf8("\xf0\x9f\x98\x80x")), "\xf0\x9f\x98\x80x");
}

// The cut counts 16 bytes at a time where it can: every length of every
// mix of one- to four-byte characters must cut where a character begins.
TEST(Utf8, CutsAtEveryCodePointOfMixedText) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  std::vector<size_t> starts;  // where each code point begins
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  for (size_t skip = 0; skip < 4; ++skip) {
    std::string_view s = std::string_view(text).substr(starts[skip]);
    for (size_t n = 0; n + skip <= starts.size() + 1; ++n) {
      size_t expected = n + skip < starts.size() ? starts[n + skip] - starts[skip] : s.size();
      EXPECT_EQ(utf8_prefix_length(s, n), expected) << skip << " " << n;
    }
  }
}

}  // namespace
}  // namespace ustel
