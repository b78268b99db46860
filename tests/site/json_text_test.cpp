/*
 * Checks JSON in both directions: to_json_text writes a Value, parse_json reads one back. Strings
 * can be written in two forms, one that keeps characters beyond ASCII and one that escapes them.
 * The string writer is also compared with a slow and simple one defined here, over many positions
 * and lengths. The reading tests then confirm that order, large integers and escaped text survive.
 */
#include "site/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "site/json_read.h"
#include "util/utf8.h"

namespace ustel {
namespace {

// Items are appended without a look at the keys, so the order is kept and a repeated key would
// stay twice.
Mapping pairs(std::initializer_list<std::pair<Value, Value>> items) {
  Mapping m;
  for (const auto& p : items) m.items.push_back(p);
  return m;
}

TEST(JsonText, LayoutOfNestedContainers) {
  // Nested levels are indented by two spaces, while empty containers stay on one line as [] and
  // {}. The text ends at the last bracket, with no line break after it.
  Value doc(pairs(
      {{Value("sites"),
        Value(pairs({{Value("blog"), Value(pairs({{Value("path"), Value("/srv/sites/blog")},
                                                  {Value("version"), Value("0.4")}}))}}))},
       {Value("empty"), Value(Sequence{})},
       {Value("none"), Value(Mapping{})},
       {Value("list"), Value(Sequence{make_integer(1), Value(2.5), Value(true), Value(Null{})})}}));
  EXPECT_EQ(to_json_text(doc),
            "{\n"
            "  \"sites\": {\n"
            "    \"blog\": {\n"
            "      \"path\": \"/srv/sites/blog\",\n"
            "      \"version\": \"0.4\"\n"
            "    }\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_json_text(Value(Sequence{})), "[]");
}

TEST(JsonText, StringEscapes) {
  EXPECT_EQ(to_json_text(Value("q\" b\\ / \n\r\t\b\f \x01 \x1f \x7f é")),
            "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001 \\u001f \x7f é\"");
  // The registry form escapes DEL and everything beyond ASCII, with surrogate pairs.
  EXPECT_EQ(to_json_text(Value("\x7f caf\xc3\xa9 \xf0\x9f\x98\x80"), NonAscii::escape),
            "\"\\u007f caf\\u00e9 \\ud83d\\ude00\"");
}

// The plain definition, one code point at a time.
std::string simple_json_string(std::string_view s, NonAscii non_ascii) {
  // Holds for codes up to FFFF, which fill exactly four digits; larger code points have to be
  // split into two surrogates first.
  auto u_escape = [](unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    return std::string(buf);
  };
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the UTF-8 sequence. The input has to be valid UTF-8: a
    // stray continuation byte would be counted as the start of two.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string_view seq = s.substr(i, n);
    i += n;
    static const std::map<char, std::string> NAMED = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                                      {'\r', "\\r"}, {'\t', "\\t"},  {'\b', "\\b"},
                                                      {'\f', "\\f"}};
    if (n == 1 && NAMED.count(seq[0])) {
      out += NAMED.at(seq[0]);
    } else if (c < 0x20 || (non_ascii == NonAscii::escape && c == 0x7F)) {
      out += u_escape(c);
    } else if (n > 1 && non_ascii == NonAscii::escape) {
      char32_t cp = decode_utf8(seq)[0];
      // Beyond U+FFFF the code point is split into a surrogate pair. For U+1F600, taking off
      // 0x10000 leaves 0xF600: the upper bits give 0x3D and so d83d, the low ten bits give 0x200
      // and so de00.
      if (cp >= 0x10000)
        out +=
            u_escape(0xD800 + ((cp - 0x10000) >> 10)) + u_escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
      else
        out += u_escape(cp);
    } else {
      out += seq;
    }
  }
  return out + "\"";
}

TEST(JsonText, StringEscapesAtEveryPosition) {
  // Every character that needs an escape in either form, at every offset of
  // 16-byte blocks, in ASCII and in non-ASCII text, alone and in pairs.
  std::vector<std::string> specials = {"\"",
                                       "\\",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\b",
                                       "\f",
                                       "\x7f",
                                       "\x1f",
                                       "\x01",
                                       " ",
                                       "~",
                                       "\xc3\xa9",
                                       "\xe2\x82\xac",
                                       "\xf0\x9f\x98\x80",
                                       "\xef\xbf\xbf",
                                       "\xc2\x80"};
  // Added apart from the list, because a NUL written in a literal there would end the string and
  // leave it empty.
  specials.push_back(std::string(1, '\0'));
  for (NonAscii mode : {NonAscii::keep, NonAscii::escape}) {
    // One, two and three bytes wide, so that multi-byte characters also fall across block borders.
    for (const std::string filler : {"a", "\xc3\xa9", "\xe4\xb8\xad"}) {
      for (const std::string& special : specials) {
        for (size_t offset = 0; offset <= 36; ++offset) {
          // Grows by whole characters, so it never ends in the middle of one. The lead may
          // therefore be longer than offset: with the three-byte filler, offset 1 gives 3 bytes.
          std::string lead;
          while (lead.size() < offset) lead += filler;
          // A tail of 0 puts the two special characters side by side; 15, 16 and 17 put the second
          // one just before, at and just after a block's length from the first.
          for (size_t tail : {0, 1, 15, 16, 17}) {
            std::string s = lead + special + std::string(tail, 'b') + special;
            std::string out = "x";  // appended after what the buffer holds
            append_json_string(out, s, mode);
            EXPECT_EQ(out, "x" + simple_json_string(s, mode)) << testing::PrintToString(s);
          }
        }
      }
    }
  }
}

TEST(JsonText, ValuesWithoutAJsonForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no NaN or infinity, so as values they become null.
  EXPECT_EQ(to_json_text(Value(Sequence{Value(std::nan("")), Value(inf), Value(-inf)})),
            "[\n  null,\n  null,\n  null\n]");
  EXPECT_EQ(to_json_text(Value(Date{2024, 1, 5})), "\"2024-01-05\"");
  // Keys in JSON must be strings, so other kinds are written as their JSON text in quotes: true,
  // not True. A NaN can keep its name here, since it is quoted.
  Value keyed(pairs({{make_integer(1), Value("a")},
                     {Value(true), Value("b")},
                     {Value(Null{}), Value("c")},
                     {Value(std::nan("")), Value("d")},
                     {Value(Date{2024, 1, 5}), Value(1e16)}}));
  EXPECT_EQ(to_json_text(keyed),
            "{\n  \"1\": \"a\",\n  \"true\": \"b\",\n  \"null\": \"c\",\n  \"NaN\": \"d\",\n"
            "  \"2024-01-05\": 1e+16\n}");
}

TEST(JsonRead, KeepsOrderAndLargeIntegers) {
  // The long integer does not fit in 64 bits and must come back digit for digit. 1.5e3 is read as
  // a float, so it is written as 1500.0 and not 1500.
  auto v =
      parse_json(R"({"z": 1, "a": [123456789012345678901234567890, -5, 1.5e3], "m": {"k": null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(
      to_json_text(*v),
      "{\n  \"z\": 1,\n  \"a\": [\n    123456789012345678901234567890,\n    -5,\n    1500.0\n  ],\n"
      "  \"m\": {\n    \"k\": null\n  }\n}");
}

TEST(JsonRead, RejectsWhatIsNotJson) {
  // In turn: no value, an unclosed object, a trailing comma, a byte order mark, a byte that is not
  // UTF-8 inside a string, and a second value after the first.
  for (const char* text :
       {"", "{", "{\"a\": 1,}", "\xEF\xBB\xBF{}", "{\"a\": \"\xff\"}", "[1] [2]"})
    EXPECT_FALSE(parse_json(text)) << text;
}

TEST(JsonRead, RoundTripsTheRegistryForm) {
  Value doc(pairs({{Value("caf\xc3\xa9 \xf0\x9f\x98\x80"), Value("x")}}));
  auto back = parse_json(to_json_text(doc, NonAscii::escape));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_value(*back, doc));
}

}  // namespace
}  // namespace ustel
