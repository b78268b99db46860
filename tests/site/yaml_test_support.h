// A compact, readable form of values for the YAML reader's tests:
// int 8, float 1.1, text "08", bool true, null, date 2024-01-05,
// timestamp 2024-01-05 10:00:00.500000 +0, binary "hi", [int 1, text "a"],
// {text "a": int 1}, set{text "a"}.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <variant>

#include "site/yaml_reader.h"

namespace ustel::test {

// Declared ahead because show_items and show_value call each other for nested collections.
inline std::string show_value(const Value& v);

// An empty list gives an empty string, so the caller's brackets print as "[]".
inline std::string show_items(const std::vector<Value>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show_value(items[i]);
  return out;
}

// Visits the variant and picks a branch by exact type, so a bool is never printed as a number.
// Strings are not escaped: a quote or line break in a value appears as it is in the result.
inline std::string show_value(const Value& v) {
  auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  auto date = [&](const Date& d) {
    std::string y = std::to_string(d.year);
    // Pads the year to four digits, 987 becoming "0987". The min keeps the unsigned subtraction
    // from wrapping when a year has more than four.
    return std::string(4 - std::min<size_t>(4, y.size()), '0') + y + "-" + two(d.month) + "-" +
           two(d.day);
  };
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "bool true" : "bool false";
        } else if constexpr (std::is_same_v<T, Integer>) {
          return "int " + x.get_str();
        } else if constexpr (std::is_same_v<T, double>) {
          // Handled first so that a NaN's sign or payload can't alter the printed form.
          if (std::isnan(x)) return "float nan";
          char buf[64];
          // Without a precision, to_chars writes the shortest digits that read back to the same
          // double: 1.10 gives "1.1" and 2.0 gives "2". It adds no terminating zero, so the string
          // is built from the range.
          auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
          return "float " + std::string(buf, end);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "text \"" + x + "\"";
        } else if constexpr (std::is_same_v<T, Binary>) {
          return "binary \"" + x.bytes + "\"";
        } else if constexpr (std::is_same_v<T, Date>) {
          return "date " + date(x);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          std::string s = "timestamp " + date(x.date) + " " + two(x.hour) + ":" + two(x.minute) +
                          ":" + two(x.second);
          // Zero microseconds print nothing; 500 prints as ".000500".
          if (x.microsecond) s += "." + std::string(6 - std::to_string(x.microsecond).size(), '0') +
                                  std::to_string(x.microsecond);
          // Tests whether an offset is present, not whether it is nonzero, so UTC shows "+0" and a
          // timestamp without a zone shows nothing.
          if (x.offset_minutes) s += " " + std::string(*x.offset_minutes < 0 ? "" : "+") +
                                     std::to_string(*x.offset_minutes);
          return s;
        } else if constexpr (std::is_same_v<T, SequencePtr>) {
          return "[" + show_items(*x) + "]";
        } else if constexpr (std::is_same_v<T, SetPtr>) {
          return "set{" + show_items(x->items) + "}";
        } else {
          // What remains is the mapping. Pairs print in stored order, so expected strings depend
          // on that order.
          std::string out = "{";
          for (size_t i = 0; i < x->items.size(); ++i)
            out += (i ? ", " : "") + show_value(x->items[i].first) + ": " +
                   show_value(x->items[i].second);
          return out + "}";
        }
      },
      v.v);
}

// The value read from `text` in the form above, or "error: " and the
// description's first line.
inline std::string show_read(std::string_view text) {
  YamlResult r = read_yaml(text);
  // If the description has no line break, find returns npos and substr keeps all of it.
  if (auto e = std::get_if<YamlError>(&r))
    return "error: " + e->description.substr(0, e->description.find('\n'));
  return show_value(std::get<Value>(r));
}

}  // namespace ustel::test
