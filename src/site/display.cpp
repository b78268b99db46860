/*
 * Turns values into text and answers two questions about them: whether one is empty and whether it
 * switches something on. display_text picks a form by the type held and recurses into collections
 * through item_text, which quotes nested texts, while a text at the top level comes out bare.
 * yes_flag judges by that display text, whereas is_empty_value judges by type. No state is kept
 * between calls.
 */
#include "site/display.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/base64.h"
#include "util/utf8.h"

namespace ustel {

namespace {

// Pads but never cuts to two digits, so an exponent of 5 gives "05" and one of 100 stays "100".
std::string two_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string date_text(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string timestamp_text(const Timestamp& t) {
  std::string out = date_text(t.date) + " " + two_digits(t.hour) + ":" + two_digits(t.minute) + ":" +
                    two_digits(t.second);
  // A zero fraction is left out; any other takes six digits, so 1500 microseconds give ".001500".
  if (t.microsecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
    out += buf;
  }
  // No offset writes nothing, while an offset of zero writes "+00:00".
  if (t.offset_minutes) {
    int m = *t.offset_minutes;
    out += m < 0 ? "-" : "+";
    // The sign is already written, so hours and minutes come from the positive number: -330 gives
    // "-05:30".
    m = std::abs(m);
    out += two_digits(m / 60) + ":" + two_digits(m % 60);
  }
  return out;
}

// Inside a bracketed display, texts are quoted and everything else shows its
// own display text.
std::string item_text(const Value& v) {
  // The quotes keep the text '1' apart from the number 1.
  if (auto t = as_text(v)) return quote_text(*t);
  return display_text(v);
}

// The plain space is let through first because its category, space separator, is refused below; a
// no-break space is therefore escaped.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Negative zero compares equal to zero, so only the sign bit tells them apart.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

  // Shortest round-tripping digits, then laid out by the decimal exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  // Dropping the point leaves bare digits: 123.45 arrives as "1.2345e+02" and becomes "12345" with
  // exponent 2.
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);

  std::string out = negative ? "-" : "";
  // 0.0001 (exponent -4) is still written out, 0.00001 becomes "1e-05"; likewise 1e15 is written
  // out and 1e16 becomes "1e+16".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      // Appends everything from index 1 on, not one character.
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += two_digits(std::abs(exponent));
  } else if (exponent < 0) {
    out += "0.";
    // 0.0015 has digits "15" and exponent -3, so two zeros go between the point and the digits.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Number of digits before the point. 1500 has digits "15" and exponent 3, so "15" is padded to
    // four places and gets ".0"; 123.45 is split after three digits.
    size_t int_len = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

std::string quote_text(const std::string& s) {
  bool has_single = s.find('\'') != std::string::npos;
  bool has_double = s.find('"') != std::string::npos;
  // A text with both kinds of quote stays in single quotes, with its single quotes escaped.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  char hex[16];
  // Decoded first so that escapes stand for whole characters, not for single bytes.
  for (char32_t c : decode_utf8(s)) {
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      out += hex;
    } else if (!is_printable(c)) {
      if (c < 0x100) std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      else if (c < 0x10000) std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      else std::snprintf(hex, sizeof hex, "\\U%08x", static_cast<unsigned>(c));
      out += hex;
    } else {
      append_utf8(out, c);
    }
  }
  out += quote;
  return out;
}

std::string display_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

std::string display_text(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "True" : "False";
        } else if constexpr (std::is_same_v<T, Integer>) {
          return x.get_str(10);
        } else if constexpr (std::is_same_v<T, double>) {
          return format_float(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, Date>) {
          return date_text(x);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          return timestamp_text(x);
        } else if constexpr (std::is_same_v<T, Binary>) {
          return base64_encode(x.bytes);
        } else if constexpr (std::is_same_v<T, SequencePtr>) {
          std::string out = "[";
          for (size_t i = 0; i < x->size(); ++i) out += (i ? ", " : "") + item_text((*x)[i]);
          return out + "]";
        } else if constexpr (std::is_same_v<T, MappingPtr>) {
          std::string out = "{";
          for (size_t i = 0; i < x->items.size(); ++i)
            out += (i ? ", " : "") + item_text(x->items[i].first) + ": " + item_text(x->items[i].second);
          return out + "}";
        } else {
          // Stops the build if the value model gains a type that has no branch here.
          static_assert(std::is_same_v<T, SetPtr>);
          std::string out = "{";
          for (size_t i = 0; i < x->items.size(); ++i) out += (i ? ", " : "") + item_text(x->items[i]);
          return out + "}";
        }
      },
      value.v);
}

// Negative zero counts as empty, NaN does not, and neither do texts such as "0" or "no". A type
// without its own branch counts as not empty.
bool is_empty_value(const Value& value) {
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) return true;
        else if constexpr (std::is_same_v<T, bool>) return !x;
        else if constexpr (std::is_same_v<T, Integer>) return sgn(x) == 0;
        else if constexpr (std::is_same_v<T, double>) return x == 0.0;
        else if constexpr (std::is_same_v<T, std::string>) return x.empty();
        else if constexpr (std::is_same_v<T, Binary>) return x.bytes.empty();
        else if constexpr (std::is_same_v<T, SequencePtr>) return x->empty();
        else if constexpr (std::is_same_v<T, MappingPtr>) return x->items.empty();
        else if constexpr (std::is_same_v<T, SetPtr>) return x->items.empty();
        else return false;  // dates and timestamps
      },
      value.v);
}

bool yes_flag(const Value* v) {
  // Callers can pass the result of find_member directly, without testing for a missing key.
  if (!v) return false;
  // Only ASCII letters lower-case into "yes" or "true", so ASCII folding is exact.
  std::string s = display_text(*v);
  // Boolean true displays as "True" and so passes like the text; the number 1 displays as "1" and
  // counts as off.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s == "yes" || s == "true";
}

}  // namespace ustel
