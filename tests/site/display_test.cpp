/*
 * Checks how values are turned into text for people to read, and how they are judged as empty or
 * as a switch that is on. The text forms follow Python's: None, True, 1e-05, and lists with quoted
 * items. Emptiness and the yes switch are separate questions, so a value such as the number 1 is
 * not empty and still does not turn a switch on.
 */
#include "site/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ustel {
namespace {

TEST(FormatFloat, ShortestTextThatReadsBack) {
  // Plain notation runs from 0.0001 up to below 1e16; outside that the exponent has a sign and at
  // least two digits. Whole numbers keep ".0", so they still read as floats. Negative zero keeps
  // its sign, but a NaN does not.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},         {100.0, "100.0"},       {0.0001, "0.0001"},
      {0.00001, "1e-05"},   {1e16, "1e+16"},        {1e15, "1000000000000000.0"},
      {1.1, "1.1"},         {0.1 + 0.2, "0.30000000000000004"},
      {-2.5e-7, "-2.5e-07"}, {1.5e300, "1.5e+300"}, {123456789.125, "123456789.125"},
      {-0.0, "-0.0"},       {0.0, "0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},  {-std::nan(""), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << text;
}

TEST(DisplayText, EveryKind) {
  // After the date come hour, minute, second, microseconds and the zone offset in minutes. An
  // offset of 0 is shown as +00:00, while nullopt gives no suffix at all.
  Timestamp utc{{2024, 1, 5}, 10, 0, 0, 500000, 0};
  Timestamp naive{{2024, 1, 5}, 10, 0, 0, 123456, std::nullopt};
  // -330 minutes is 5 * 60 + 30 west, shown as -05:30. Zero microseconds leave out the fraction.
  Timestamp west{{2024, 1, 5}, 9, 5, 7, 0, -330};
  EXPECT_EQ(display_text(Value(Null{})), "None");
  EXPECT_EQ(display_text(Value(true)), "True");
  EXPECT_EQ(display_text(Value(false)), "False");
  EXPECT_EQ(display_text(Value(Integer("-123456789012345678901234567890"))),
            "-123456789012345678901234567890");
  EXPECT_EQ(display_text(Value(Date{2024, 1, 5})), "2024-01-05");
  EXPECT_EQ(display_text(Value(utc)), "2024-01-05 10:00:00.500000+00:00");
  EXPECT_EQ(display_text(Value(naive)), "2024-01-05 10:00:00.123456");
  EXPECT_EQ(display_text(Value(west)), "2024-01-05 09:05:07-05:30");
  // Text is quoted inside a container, though a text shown by itself is not.
  EXPECT_EQ(display_text(Value(Sequence{Value("a"), make_integer(1), Value(Null{})})), "['a', 1, None]");
  Mapping m;
  m.items.emplace_back(Value("k"), Value("it's"));
  EXPECT_EQ(display_text(Value(m)), "{'k': \"it's\"}");
}

TEST(DisplayTextList, QuotesAndEscapes) {
  EXPECT_EQ(display_text_list({"fr_CA", "x y", "it's"}), "['fr_CA', 'x y', \"it's\"]");
  EXPECT_EQ(display_text_list({}), "[]");
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b", "'a\\\\b'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"\xc2\x85", "'\\x85'"},              // U+0085, a control
      {"\xc2\xa0", "'\\xa0'"},              // no-break space
      {"\xe2\x80\xa8", "'\\u2028'"},        // line separator
      {"\xe2\x80\x8b", "'\\u200b'"},        // zero-width space (format)
      {"\xf3\xb0\x80\x80", "'\\U000f0000'"},  // private use
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xf0\x9f\x98\x80'"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(quote_text(text), shown) << shown;
}

TEST(EmptyValue, EmptyAndNonEmptyKinds) {
  for (const Value& v : {Value(Null{}), Value(false), make_integer(0), Value(0.0), Value(-0.0),
                         Value(""), Value(Sequence{}), Value(Mapping{}), Value(Set{}), Value(Binary{})})
    EXPECT_TRUE(is_empty_value(v)) << display_text(v);
  // A NaN is not zero, a space is a character, and a list holding one null still has an item, so
  // none of them is empty.
  for (const Value& v : {Value(true), make_integer(-1), Value(std::nan("")), Value("n"), Value(" "),
                         Value(Date{2024, 1, 1}), Value(Sequence{Value(Null{})})})
    EXPECT_FALSE(is_empty_value(v)) << display_text(v);
}

TEST(EmptyValue, OrElseAndIsSet) {
  // These need names because or_else and is_set take a pointer, where nullptr stands for no value
  // at all.
  Value fallback("fallback");
  Value zero = make_integer(0);
  Value title("T");
  EXPECT_EQ(display_text(or_else(nullptr, fallback)), "fallback");
  EXPECT_EQ(display_text(or_else(&zero, fallback)), "fallback");
  EXPECT_EQ(display_text(or_else(&title, fallback)), "T");
  EXPECT_FALSE(is_set(nullptr));
  EXPECT_FALSE(is_set(&zero));
  EXPECT_TRUE(is_set(&title));
}

TEST(YesFlag, OnlyYesAndTrueTurnASwitchOn) {
  for (const Value& v : {Value(true), Value("yes"), Value("TRUE"), Value("Yes")})
    EXPECT_TRUE(yes_flag(&v)) << display_text(v);
  // The text must match whole, apart from case: "yes " with its trailing space fails. Text "on"
  // fails as well, although the reader turns a plain, unquoted on into the boolean true.
  for (const Value& v : {Value(false), Value("on"), Value("y"), make_integer(1), Value(Null{}),
                         Value(Sequence{Value("yes")}), Value("yes ")})
    EXPECT_FALSE(yes_flag(&v)) << display_text(v);
  EXPECT_FALSE(yes_flag(nullptr));
}

}  // namespace
}  // namespace ustel
