/*
 * Checks how the text of a YAML scalar becomes a typed value. The functions under test meet at one
 * result type: type_plain_scalar picks the kind from the text alone, while read_scalar_as tries
 * only the kind it is given. Both return a ScalarReading, which show_reading turns into a string
 * so that tables of rows can be compared exactly. plain_scalar_is_text, a shortcut that answers
 * without a full reading, is checked against read_scalar_as.
 */
#include "site/yaml_scalar.h"

#include <gtest/gtest.h>

#include "site/yaml_test_support.h"

namespace ustel::test {
namespace {

// The expected string names the kind as well as the value, so a row fails if "010" comes back as
// text "010" instead of int 8.
struct Case {
  const char* text;
  const char* expected;  // show_value of the value, or "impossible"
};

// Flattens a reading into one string. The value is looked at only in the default branch, after
// both outcomes without a value are handled. Real text prints as text "...", so it can't be
// mistaken for the bare words returned here. The problem message is dropped, which is why
// ImpossibleFormsSayWhy compares it separately.
std::string show_reading(const ScalarReading& r) {
  switch (r.outcome) {
    case ScalarReading::Outcome::no_match:
      return "no match";
    case ScalarReading::Outcome::impossible:
      return "impossible";
    default:
      return show_value(r.value);
  }
}

// Many rows sit in pairs on either side of a rule. A leading 0 means octal, so "010" is 8 while
// "08" is text. Colons separate base 60 digits: "1_0:30" is 10 * 60 + 30 = 630, and "1:60" is text
// because 60 is no such digit. Offsets print in minutes, so "+05:99" gives 5 * 60 + 99 = 399.
// Fractions of a second are cut after six digits, not rounded. A well-formed date that the
// calendar lacks is impossible, not text.
TEST(YamlScalar, PlainScalarsFollowTheTypingTable) {
  const Case cases[] = {
      // null
      {"", "null"},
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"nULL", "text \"nULL\""},
      // booleans; single letters and odd casings are text
      {"yes", "bool true"},
      {"Yes", "bool true"},
      {"YES", "bool true"},
      {"true", "bool true"},
      {"True", "bool true"},
      {"TRUE", "bool true"},
      {"on", "bool true"},
      {"On", "bool true"},
      {"ON", "bool true"},
      {"no", "bool false"},
      {"No", "bool false"},
      {"NO", "bool false"},
      {"false", "bool false"},
      {"False", "bool false"},
      {"FALSE", "bool false"},
      {"off", "bool false"},
      {"Off", "bool false"},
      {"OFF", "bool false"},
      {"y", "text \"y\""},
      {"Y", "text \"Y\""},
      {"n", "text \"n\""},
      {"N", "text \"N\""},
      {"yEs", "text \"yEs\""},
      {"oN", "text \"oN\""},
      // integers
      {"0", "int 0"},
      {"-0", "int 0"},
      {"+12", "int 12"},
      {"2024", "int 2024"},
      {"010", "int 8"},
      {"-010", "int -8"},
      {"00", "int 0"},
      {"0_", "int 0"},
      {"0__7", "int 7"},
      {"08", "text \"08\""},
      {"09", "text \"09\""},
      {"0_8", "text \"0_8\""},
      {"0b101", "int 5"},
      {"-0b11", "int -3"},
      {"0b_1_0", "int 2"},
      {"0b", "text \"0b\""},
      {"0b2", "text \"0b2\""},
      {"0B1", "text \"0B1\""},
      {"0x1F", "int 31"},
      {"0x1f", "int 31"},
      {"0x_1F", "int 31"},
      {"-0xff", "int -255"},
      {"0X1F", "text \"0X1F\""},
      {"0x", "text \"0x\""},
      {"0xg", "text \"0xg\""},
      {"1_000", "int 1000"},
      {"1__0_", "int 10"},
      {"_1", "text \"_1\""},
      {"+_1", "text \"+_1\""},
      {"1:30", "int 90"},
      {"12:30", "int 750"},
      {"1:5", "int 65"},
      {"-1:30", "int -90"},
      {"1:0:0", "int 3600"},
      {"1_0:30", "int 630"},
      {"0:30", "text \"0:30\""},
      {"1:60", "text \"1:60\""},
      {"1:3_0", "text \"1:3_0\""},
      {"1:", "text \"1:\""},
      {"1:123", "text \"1:123\""},
      {"123456789012345678901234567890", "int 123456789012345678901234567890"},
      {"-0x123456789abcdef0123456789", "int -90144042682896311822508713865"},
      // floats
      {"1.5", "float 1.5"},
      {"2.", "float 2"},
      {"1.10", "float 1.1"},
      {"-1.5", "float -1.5"},
      {"1.0e+3", "float 1000"},
      {"1.0E-3", "float 0.001"},
      {"1.e+3", "float 1000"},
      {"1.0e3", "text \"1.0e3\""},
      {"1e5", "text \"1e5\""},
      {"1e+5", "text \"1e+5\""},
      {".5", "float 0.5"},
      {".5e+1", "float 5"},
      {".5_5", "float 0.55"},
      {"-.5", "text \"-.5\""},
      {"+.5", "text \"+.5\""},
      {"._5", "text \"._5\""},
      {".", "text \".\""},
      {"1.2.3", "text \"1.2.3\""},
      {"1_000.5", "float 1000.5"},
      {"00.5", "float 0.5"},
      {"1:30.5", "float 90.5"},
      {"0:30.5", "float 30.5"},
      {"-1:30.5", "float -90.5"},
      {"1:30.", "float 90"},
      {"1:60.5", "text \"1:60.5\""},
      {"1:30.5e+1", "text \"1:30.5e+1\""},
      {".inf", "float inf"},
      {".Inf", "float inf"},
      {"+.INF", "float inf"},
      {"-.inf", "float -inf"},
      {".iNF", "text \".iNF\""},
      {".nan", "float nan"},
      {".NaN", "float nan"},
      {".NAN", "float nan"},
      {"-.nan", "text \"-.nan\""},
      {"1.0e+400", "float inf"},
      {"-1.0e+400", "float -inf"},
      {"1.0e-400", "float 0"},
      {"-0.0", "float -0"},
      // dates and timestamps
      {"2024-01-05", "date 2024-01-05"},
      {"2024-02-29", "date 2024-02-29"},
      {"2000-02-29", "date 2000-02-29"},
      {"2024-1-5", "text \"2024-1-5\""},
      {"2024-01-05 10:00:00", "timestamp 2024-01-05 10:00:00"},
      {"2024-1-5 1:00:00", "timestamp 2024-01-05 01:00:00"},
      {"2024-01-05   10:00:00", "timestamp 2024-01-05 10:00:00"},
      {"2024-01-05t10:00:00", "timestamp 2024-01-05 10:00:00"},
      {"2024-01-05T10:00:00.5Z", "timestamp 2024-01-05 10:00:00.500000 +0"},
      {"2024-01-05T10:00:00.1234567", "timestamp 2024-01-05 10:00:00.123456"},
      {"2024-01-05T10:00:00.9999999", "timestamp 2024-01-05 10:00:00.999999"},
      {"2024-01-05T10:00:00.", "timestamp 2024-01-05 10:00:00"},
      {"2024-01-05T10:00:00 Z", "timestamp 2024-01-05 10:00:00 +0"},
      {"2024-01-05T10:00:00 +1", "timestamp 2024-01-05 10:00:00 +60"},
      {"2024-01-05T10:00:00-05:00", "timestamp 2024-01-05 10:00:00 -300"},
      {"2024-01-05T10:00:00+05:99", "timestamp 2024-01-05 10:00:00 +399"},
      {"2024-01-05T10:00:00-00:00", "timestamp 2024-01-05 10:00:00 +0"},
      {"2024-01-05T10:00:00+23:59", "timestamp 2024-01-05 10:00:00 +1439"},
      {"2024-01-05 10:00", "text \"2024-01-05 10:00\""},
      {"2024-01-05T10:00:00+0130", "text \"2024-01-05T10:00:00+0130\""},
      {"2024-01-05T10:00:00z", "text \"2024-01-05T10:00:00z\""},
      {"2024-01-05T10:00:00+1:00", "timestamp 2024-01-05 10:00:00 +60"},
      {"2024-01-05T10:00:00+01:0", "text \"2024-01-05T10:00:00+01:0\""},
      {"2024-01-05T100:00:00", "text \"2024-01-05T100:00:00\""},
      {"12024-01-05", "text \"12024-01-05\""},
      // impossible dates and times make the document unreadable
      {"2024-02-30", "impossible"},
      {"2023-02-29", "impossible"},
      {"1900-02-29", "impossible"},
      {"0000-01-01", "impossible"},
      {"2024-13-01", "impossible"},
      {"2024-00-10", "impossible"},
      {"2024-04-31", "impossible"},
      {"2024-01-05T24:00:00", "impossible"},
      {"2024-01-05T23:60:00", "impossible"},
      {"2024-01-05T23:00:60", "impossible"},
      {"2024-01-05T10:00:00+24", "impossible"},
      {"2024-01-05T10:00:00-23:60", "impossible"},
      {"2024-2-30 10:00:00", "impossible"},
      // prefixes without digits
      {"0b_", "impossible"},
      {"0x_", "impossible"},
      {"-0x__", "impossible"},
      // text
      {"hello world", "text \"hello world\""},
      {"=", "text \"=\""},
      {"1 2", "text \"1 2\""},
  };
  // EXPECT_EQ carries on after a failure, so one run reports every wrong row, each with its input.
  for (const auto& c : cases)
    EXPECT_EQ(show_reading(type_plain_scalar(c.text)), c.expected) << "plain scalar: " << c.text;
}

// The quick test by first character and length must never call text what
// a row of the table would read as another kind: every printable first
// character with tails that complete the forms of each row.
TEST(YamlScalar, QuickTextTestAgreesWithEveryRow) {
  // Each tail is a form with its first character cut off, which the loop below puts back: 'n' +
  // "ull" is null, '2' + "024-01-05" is a date. The last three build near misses such as "nullx"
  // and "offset". A new typed form needs its tail here to be covered.
  const char* const tails[] = {"",          "1",
                               "0",         "ull",
                               "ULL",       "o",
                               "es",        "ES",
                               "rue",       "RUE",
                               "alse",      "ALSE",
                               "n",         "N",
                               "ff",        "FF",
                               "x1F",       "b101",
                               "_000",      ":30",
                               ".5",        "inf",
                               "nan",       "1.0e+3",
                               "024-01-05", "024-01-05 10:00:00",
                               "ullx",      "alsey",
                               "ffset"};
  // Runs over printable ASCII, from the space up to '~'; 0x7F is a control character.
  for (int first = 0x20; first < 0x7F; ++first) {
    for (const char* tail : tails) {
      // The character must become a string first, since adding a char to a const char* would move
      // the pointer instead of joining the two.
      std::string text = std::string(1, static_cast<char>(first)) + tail;
      bool other_kind = false;
      // An impossible reading counts as another kind too, because calling such a scalar text would
      // hide the error. "str" is left out because it accepts texts like "123" as they stand, and
      // "binary" because ordinary four-letter words can be valid base64.
      for (const char* kind : {"null", "bool", "int", "float", "timestamp"})
        other_kind |= read_scalar_as(kind, text).outcome != ScalarReading::Outcome::no_match;
      // The check goes one way only. Answering false for a scalar that turns out to be text is
      // allowed; answering true for a typed one is not.
      if (other_kind) {
        EXPECT_FALSE(plain_scalar_is_text(text)) << text;
      }
    }
  }
  // The empty text has to be listed here because the loops always supply a first character. "+.5"
  // shows the permitted false answer: the typing table reads it as text, yet the quick test must
  // leave it undecided.
  for (const char* text : {"", ".inf", "-1", "+.5", "~", "Off", "FALSE"})
    EXPECT_FALSE(plain_scalar_is_text(text)) << text;
  // These must be recognised as text. "~x" and "offset" begin like "~" and "off", so the first
  // character alone can't settle them.
  for (const char* text : {"hello", "~x", "offset", "Guide", "=", "<<"})
    EXPECT_TRUE(plain_scalar_is_text(text)) << text;
}

// Compares whole messages, so a change of wording in the reader has to be made here too. February
// 2024 has 29 days, hence the complaint about day 30 and not about the month.
TEST(YamlScalar, ImpossibleFormsSayWhy) {
  EXPECT_EQ(type_plain_scalar("2024-02-30").problem,
            "found an impossible date or time '2024-02-30': day 30 does not exist in month 2 of "
            "year 2024");
  EXPECT_EQ(type_plain_scalar("0b_").problem,
            "found an integer with the prefix 0b and no digits: '0b_'");
}

// With a kind given, there is no fallback to text and no conversion between kinds: "abc" as int is
// no match, and so is "1" as float. The kind is passed without its "!!", which only the failure
// message adds. Names that are not scalar kinds, such as "seq", give no match.
TEST(YamlScalar, ExplicitKindsReadOnlyTheirOwnForms) {
  // All three fields have the same type, so a row with its columns swapped still compiles; keep
  // the order kind, text, expected.
  struct TagCase {
    const char* kind;
    const char* text;
    const char* expected;
  };
  // In the binary rows, line breaks and spaces between base64 characters are skipped, but padding
  // is strict. "aGVsbG8" has seven characters, not a multiple of four, and "aGk=aGk=" goes on
  // after its padding, so neither matches.
  const TagCase cases[] = {
      {"str", "123", "text \"123\""},
      {"str", "", "text \"\""},
      {"str", "~", "text \"~\""},
      {"int", "010", "int 8"},
      {"int", "abc", "no match"},
      {"int", "1.5", "no match"},
      {"int", "0x_", "impossible"},
      {"float", "1.5", "float 1.5"},
      {"float", "1", "no match"},
      {"float", ".nan", "float nan"},
      {"bool", "yes", "bool true"},
      {"bool", "y", "no match"},
      {"bool", "1", "no match"},
      {"null", "", "null"},
      {"null", "~", "null"},
      {"null", "abc", "no match"},
      {"timestamp", "2024-01-05", "date 2024-01-05"},
      {"timestamp", "2024-01-05 10:00:00", "timestamp 2024-01-05 10:00:00"},
      {"timestamp", "2024-02-30", "impossible"},
      {"timestamp", "soon", "no match"},
      {"binary", "aGVsbG8=", "binary \"hello\""},
      {"binary", "aGVs\n bG8=\n", "binary \"hello\""},
      {"binary", "aGk=", "binary \"hi\""},
      {"binary", "", "binary \"\""},
      {"binary", "aGVsbG8", "no match"},
      {"binary", "aGV*bG8=", "no match"},
      {"binary", "aGk=aGk=", "no match"},
      {"binary", "a===", "no match"},
      {"seq", "a", "no match"},
      {"value", "=", "no match"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show_reading(read_scalar_as(c.kind, c.text)), c.expected)
        << "!!" << c.kind << " " << c.text;
}

}  // namespace
}  // namespace ustel::test
