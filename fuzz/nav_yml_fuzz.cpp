// libFuzzer target: nav.yml written, read back and written again must give
// the same text (a fixpoint), for sections and pages whose members hold
// values of every kind the YAML reader can make. A rebuild that changes a
// hand-edited nav.yml it did not mean to change shows up here first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "build/nav_yml.h"
#include "fuzz_input.h"

namespace {

using ustel::Value;
using ustel::fuzz::FuzzInput;

// Pieces of text chosen for what YAML makes of them: indicators, quotes,
// escapes, words read as other kinds, line breaks and the characters that
// must be escaped inside quotes.
const char* const PIECES[] = {"a",
                              "Z",
                              "0",
                              "1",
                              "7",
                              ".",
                              "-",
                              "+",
                              ":",
                              " ",
                              "#",
                              "'",
                              "\"",
                              "\\",
                              "\t",
                              "\n",
                              "\r",
                              "[",
                              "]",
                              "{",
                              "}",
                              ",",
                              "?",
                              "!",
                              "&",
                              "*",
                              "|",
                              ">",
                              "%",
                              "@",
                              "`",
                              "~",
                              "e",
                              "_",
                              "x",
                              "yes",
                              "No",
                              "on",
                              "TRUE",
                              "null",
                              "Null",
                              ".inf",
                              ".NaN",
                              "0x",
                              "0o",
                              "0b",
                              "<<",
                              "=",
                              ": ",
                              " #",
                              "---",
                              "...",
                              "2024-02-29",
                              "2023-02-30",
                              "T12:00:00Z",
                              "é",
                              "\xe2\x80\xa8",
                              "\xc2\x85",
                              "\xef\xbb\xbf",
                              "\xef\xbf\xbe",
                              "\x01",
                              "\x7f",
                              "\xf0\x9f\x98\x80",
                              "1e-05",
                              "1_000",
                              "0.5",
                              "1:30",
                              "~"};
// A text piece is drawn by its index modulo this count, so adding, removing or reordering entries
// changes what an existing input decodes to. A repeated entry such as "~" is drawn more often.
constexpr size_t PIECE_COUNT = sizeof PIECES / sizeof PIECES[0];

// Joins zero to seven pieces, so the empty text is a possible result. Once the input has run out,
// each remaining draw gives index 0 and adds "a".
std::string _text(FuzzInput& in) {
  std::string s;
  size_t n = in.below(8);
  for (size_t i = 0; i < n; ++i) s += PIECES[in.below(PIECE_COUNT)];
  return s;
}

// `month` must lie in 1 to 12, as it indexes the table. Century years are leap years only when
// divisible by 400: February has 29 days in 2000 but 28 in 1900.
int _days_in(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Gives real calendar dates from year 1 to 9999. Year and month must be drawn before the day,
// whose upper bound depends on both. Exhausted input gives 1 January of year 1.
ustel::Date _date(FuzzInput& in) {
  ustel::Date d;
  d.year = 1 + static_cast<int>(in.below(9999));
  d.month = 1 + static_cast<int>(in.below(12));
  d.day = 1 + static_cast<int>(in.below(_days_in(d.year, d.month)));
  return d;
}

// The first draw picks the kind. Values 7 to 9 have no case of their own and fall to text, which
// makes text the likeliest kind; exhausted input picks 0, the default `Value`.
Value _scalar(FuzzInput& in) {
  switch (in.below(10)) {
    case 0:
      return Value();
    case 1:
      return Value(in.byte() % 2 == 1);
    case 2: {
      // The random shift spreads the magnitudes: a shift of 60 leaves only 0 to 15, while a shift
      // of 0 keeps all 64 bits.
      ustel::Integer i(static_cast<long>(in.u64() >> in.below(64)));
      // Takes a nonzero number past what 64 bits can hold, so that integers of arbitrary size are
      // written and read too.
      if (in.byte() % 3 == 0) i *= ustel::Integer("123456789012345678901234567890");
      return Value(in.byte() % 2 ? ustel::Integer(-i) : i);
    }
    case 3: {
      uint64_t bits = in.u64();
      double d;
      // Copying raw bits reaches every double, including NaN, the infinities, negative zero and
      // subnormals.
      std::memcpy(&d, &bits, sizeof d);
      // Otherwise an exact multiple of one eighth from -1250 to 1250, which gives short decimals:
      // a remainder of 10001 becomes 1 / 8 = 0.125.
      if (in.byte() % 2) d = static_cast<double>(static_cast<int64_t>(bits % 20001) - 10000) / 8;
      return Value(d);
    }
    case 4:
      return Value(_date(in));
    case 5: {
      ustel::Timestamp t;
      t.date = _date(in);
      t.hour = static_cast<int>(in.below(24));
      t.minute = static_cast<int>(in.below(60));
      t.second = static_cast<int>(in.below(60));
      t.microsecond = in.byte() % 2 ? static_cast<int>(in.below(1000000)) : 0;
      // An offset lies strictly within a day either way: the draw of 0 to 2878 less 1439 gives
      // -1439 to 1439 minutes. Without one the field stays unset, which differs from an offset of
      // zero.
      if (in.byte() % 2)
        t.offset_minutes = static_cast<int>(in.below(24 * 60 * 2 - 1)) - (24 * 60 - 1);
      return Value(t);
    }
    case 6:
      return Value(ustel::Binary{std::string(in.take(12))});
    default:
      return Value(_text(in));
  }
}

// Containers can open at depths 0, 1 and 2 only; below that everything is a scalar, which bounds
// the recursion whatever the input says.
Value _value(FuzzInput& in, int depth) {
  if (depth > 2) return _scalar(in);
  switch (in.below(12)) {
    case 0: {
      ustel::Sequence s;
      for (size_t n = in.below(4); n > 0; --n) s.push_back(_value(in, depth + 1));
      return Value(std::move(s));
    }
    case 1: {
      ustel::Mapping m;
      // Keys are scalars of any kind, not just text, while the values may nest further.
      for (size_t n = in.below(4); n > 0; --n)
        ustel::set_member(m, _scalar(in), _value(in, depth + 1));
      return Value(std::move(m));
    }
    case 2: {
      ustel::Set s;
      for (size_t n = in.below(4); n > 0; --n) {
        Value v = _scalar(in);
        bool known = false;
        // Items are appended directly, so this check is what keeps the members distinct. A
        // repeated draw is dropped, and the set may end up with fewer than `n` members.
        for (const Value& x : s.items) known = known || ustel::same_value(x, v);
        if (!known) s.items.push_back(std::move(v));
      }
      return Value(std::move(s));
    }
    default:
      return _scalar(in);
  }
}

// A record: each known member present or not, with a value of any kind.
Value _record(FuzzInput& in, const std::vector<const char*>& members, const char* nested) {
  ustel::Mapping m;
  for (const char* name : members)
    if (in.byte() % 4 != 0) ustel::set_member(m, Value(name), _value(in, 0));
  // The nested mapping's values start at depth 1, because the mapping itself already takes up one
  // level.
  if (in.byte() % 2) {
    ustel::Mapping names;
    for (size_t n = in.below(4); n > 0; --n) ustel::set_member(names, _scalar(in), _value(in, 1));
    ustel::set_member(m, Value(nested), Value(std::move(names)));
  }
  return Value(std::move(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{std::string_view(reinterpret_cast<const char*>(data), size)};
  bool categories_use = in.byte() % 2;
  std::vector<Value> sections, pages;
  for (size_t n = in.below(4); n > 0; --n)
    sections.push_back(
        _record(in, {"code", "defaultname", "sort", "parent", "parent-sort", "pagesvisibility"},
                "categorynames"));
  for (size_t n = in.below(4); n > 0; --n)
    pages.push_back(_record(in, {"file", "title", "section-id", "sort", "variants"}, "titles"));

  // The first text is the reference: generated values are not compared with those read back, only
  // the two texts are.
  std::string first = ustel::generate_nav_yml(sections, pages, categories_use);
  const std::filesystem::path site = ustel::fuzz::scratch_dir();
  ustel::fuzz::write_scratch(site / "nav.yml", first);
  ustel::ExistingNav back = ustel::read_nav_yml_quietly(site);
  // The same `categories_use` must be passed again, or the texts could differ for a reason other
  // than the round trip.
  std::string second = ustel::generate_nav_yml(back.sections, back.pages, categories_use);
  if (second != first) {
    std::fprintf(stderr, "first:\n%s\n---- second:\n%s\n", first.c_str(), second.c_str());
    // Both texts are printed first because the trap ends the process.
    __builtin_trap();
  }
  return 0;
}
