// The order of sort keys and codes, and the keys that look values up by
// hash.
#include "site/value_order.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "site/value_key.h"

namespace ustel {
namespace {

// Numbers, with booleans counted as 0 or 1, come before all the other kinds tried here, which
// compare by their display text. Null therefore sorts as "None", after "A" because N follows A.
TEST(CompareOrderKeys, OneTotalOrderOverKinds) {
  // Plain floating-point comparison finds NaN neither less than, greater than nor equal to
  // anything, so a sort needs a fixed place for it: after infinity, and equal to itself.
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // The double nearest to 1e30 is 1000000000000000019884624838656, slightly above this integer.
  // Converting the integer to double first would give 0 instead of the expected -1.
  Integer ten_to_30("1000000000000000000000000000000");
  struct Case {
    const char* what;
    Value a, b;
    // Compared for equality, not just by sign, so the result must be exactly -1, 0 or 1.
    int expected;
  } cases[] = {
      {"integers", make_integer(1), make_integer(2), -1},
      {"equal integers", make_integer(7), make_integer(7), 0},
      {"boolean as 1", Value(true), make_integer(2), -1},
      {"boolean false equals 0", Value(false), make_integer(0), 0},
      {"boolean true equals 1.0", Value(true), Value(1.0), 0},
      {"float beside integer", Value(2.5), make_integer(3), -1},
      {"integer equal to float", make_integer(100), Value(100.0), 0},
      {"big integer exact against float", Value(ten_to_30), Value(1e30), -1},
      {"infinity after any integer", Value(inf), Value(ten_to_30), 1},
      {"not-a-number after infinity", Value(nan), Value(inf), 1},
      {"not-a-number equals itself", Value(nan), Value(nan), 0},
      {"numbers before texts", Value(nan), Value("0"), -1},
      {"numbers before dates", make_integer(999), Value(Date{2024, 1, 5}), -1},
      {"texts by code point", Value("a-b"), Value("a.b"), -1},
      {"upper case before lower", Value("Guides"), Value("guides"), -1},
      {"date by display text", Value(Date{2024, 1, 5}), Value("2024-01-06"), -1},
      {"equal display text: text before date", Value("2024-01-05"), Value(Date{2024, 1, 5}), -1},
      {"null by its text None", Value(), Value("A"), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_order_keys(c.a, c.b), c.expected) << c.what;
    // Swapping the arguments must negate the result, and a tie must stay 0; a sort relies on this
    // symmetry.
    EXPECT_EQ(compare_order_keys(c.b, c.a), -c.expected) << c.what << " (reversed)";
  }
}

// Equal keys exactly for the same value: the kind counts, not only the text.
TEST(ValueKey, EqualOnlyForTheSameValue) {
  struct Case {
    const char* what;
    Value a, b;
    bool same;
  } cases[] = {
      {"same text", Value("guides"), Value("guides"), true},
      {"text beside integer", Value("7"), make_integer(7), false},
      {"text beside date", Value("2024-01-05"), Value(Date{2024, 1, 5}), false},
      {"boolean beside text", Value(true), Value("True"), false},
      {"same integer", make_integer(12), make_integer(12), true},
  };
  // Text "7" and integer 7 print alike, so a key built from the text alone would make them
  // collide.
  for (const Case& c : cases) EXPECT_EQ(value_key(c.a) == value_key(c.b), c.same) << c.what;
  EXPECT_TRUE(names_a_section(Value("guides")));
  EXPECT_TRUE(names_a_section(make_integer(3)));
  // Collections are refused as section names, here tried with an empty sequence and an empty set.
  EXPECT_FALSE(names_a_section(Value(std::make_shared<const Sequence>())));
  EXPECT_FALSE(names_a_section(Value(std::make_shared<const Set>())));
}

}  // namespace
}  // namespace ustel
