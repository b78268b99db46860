#include "site/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "site/json_read.h"

namespace ustel {
namespace {

Mapping pairs(std::initializer_list<std::pair<Value, Value>> items) {
  Mapping m;
  for (const auto& p : items) m.items.push_back(p);
  return m;
}

TEST(JsonText, LayoutOfNestedContainers) {
  Value doc(pairs({{Value("sites"), Value(pairs({{Value("blog"), Value(pairs({
                                                     {Value("path"), Value("/srv/sites/blog")},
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

TEST(JsonText, ValuesWithoutAJsonForm) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_json_text(Value(Sequence{Value(std::nan("")), Value(inf), Value(-inf)})),
            "[\n  null,\n  null,\n  null\n]");
  EXPECT_EQ(to_json_text(Value(Date{2024, 1, 5})), "\"2024-01-05\"");
  Value keyed(pairs({{make_integer(1), Value("a")}, {Value(true), Value("b")}, {Value(Null{}), Value("c")},
                     {Value(std::nan("")), Value("d")}, {Value(Date{2024, 1, 5}), Value(1e16)}}));
  EXPECT_EQ(to_json_text(keyed),
            "{\n  \"1\": \"a\",\n  \"true\": \"b\",\n  \"null\": \"c\",\n  \"NaN\": \"d\",\n"
            "  \"2024-01-05\": 1e+16\n}");
}

TEST(JsonRead, KeepsOrderAndLargeIntegers) {
  auto v = parse_json(R"({"z": 1, "a": [123456789012345678901234567890, -5, 1.5e3], "m": {"k": null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json_text(*v),
            "{\n  \"z\": 1,\n  \"a\": [\n    123456789012345678901234567890,\n    -5,\n    1500.0\n  ],\n"
            "  \"m\": {\n    \"k\": null\n  }\n}");
}

TEST(JsonRead, RejectsWhatIsNotJson) {
  for (const char* text : {"", "{", "{\"a\": 1,}", "\xEF\xBB\xBF{}", "{\"a\": \"\xff\"}", "[1] [2]"})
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
