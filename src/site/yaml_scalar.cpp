#include "site/yaml_scalar.h"

#include <gmp.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ustel {
namespace {

using Outcome = ScalarReading::Outcome;

ScalarReading _no_match() { return {}; }

ScalarReading _value(Value v) {
  ScalarReading r;
  r.outcome = Outcome::value;
  r.value = std::move(v);
  return r;
}

ScalarReading _impossible(std::string problem) {
  ScalarReading r;
  r.outcome = Outcome::impossible;
  r.problem = std::move(problem);
  return r;
}

bool _is_digit(char c) { return c >= '0' && c <= '9'; }
bool _is_binary_digit(char c) { return c == '0' || c == '1'; }
bool _is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool _is_hex_digit(char c) {
  return _is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when every character of `s` satisfies `pred` or is an underscore.
bool _digits_or_underscores(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (c != '_' && !pred(c)) return false;
  return true;
}

std::string _without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Removes a leading + or - from `s` and returns it, or 0 when there is none.
char _take_sign(std::string_view& s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    char sign = s[0];
    s.remove_prefix(1);
    return sign;
  }
  return 0;
}

std::vector<std::string_view> _split_at_colons(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    parts.push_back(s.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

// A base-60 group after a colon: one or two digits forming 0 to 59.
bool _is_base60_group(std::string_view g) {
  if (g.size() == 1) return _is_digit(g[0]);
  return g.size() == 2 && g[0] >= '0' && g[0] <= '5' && _is_digit(g[1]);
}

// Groups 1.. of `groups` as one base-60 number; GMP reads base 60 with the
// digits 0-9, A-Z (10-35) and a-x (36-59), which keeps long numbers fast.
mpz_class _base60_tail(const std::vector<std::string_view>& groups) {
  static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string digits;
  for (size_t i = 1; i < groups.size(); ++i) {
    int v = 0;
    for (char c : groups[i]) v = v * 10 + (c - '0');
    digits += DIGITS[v];
  }
  return mpz_class(digits, 60);
}

double _strtod(const std::string& text) {
  // Numbers in YAML always use a point, whatever the process locale says.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Reads a run of `count_min` to `count_max` digits at `i` into `out`.
bool _take_number(std::string_view s, size_t& i, size_t count_min, size_t count_max, int& out) {
  size_t start = i;
  out = 0;
  while (i < s.size() && _is_digit(s[i]) && i - start < count_max) out = out * 10 + (s[i++] - '0');
  return i - start >= count_min && (i >= s.size() || !_is_digit(s[i]));
}

bool _take_char(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

bool _is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int _days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && _is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Why the date is impossible, or "" when it exists.
std::string _date_problem(const Date& d) {
  if (d.year == 0) return "year 0000 does not exist";
  if (d.month < 1 || d.month > 12) return "month " + std::to_string(d.month) + " does not exist";
  if (d.day < 1 || d.day > _days_in_month(d.year, d.month))
    return "day " + std::to_string(d.day) + " does not exist in month " + std::to_string(d.month) +
           " of year " + std::to_string(d.year);
  return "";
}

ScalarReading _impossible_date(std::string_view text, const std::string& why) {
  return _impossible("found an impossible date or time '" + std::string(text) + "': " + why);
}

// --- The rows of the typing table ------------------------------------------

// empty, ~, null, Null, NULL
ScalarReading _read_null(std::string_view s) {
  if (s.size() != 0 && s.size() != 1 && s.size() != 4) return _no_match();
  static constexpr std::string_view FORMS[] = {"", "~", "null", "Null", "NULL"};
  for (auto form : FORMS)
    if (s == form) return _value(Null{});
  return _no_match();
}

// yes/no, true/false, on/off, each in lower case, capitalised or upper case.
ScalarReading _read_bool(std::string_view s) {
  if (s.size() < 2 || s.size() > 5) return _no_match();
  struct Word {
    std::string_view forms[3];  // lower case, capitalised, upper case
    bool value;
  };
  static constexpr Word WORDS[] = {
      {{"yes", "Yes", "YES"}, true},        {{"true", "True", "TRUE"}, true},
      {{"on", "On", "ON"}, true},           {{"no", "No", "NO"}, false},
      {{"false", "False", "FALSE"}, false}, {{"off", "Off", "OFF"}, false},
  };
  // Every form of a word starts with the same letter in one of two cases.
  const char first = static_cast<char>(s[0] | 0x20);
  for (const Word& word : WORDS) {
    if (word.forms[0][0] != first || word.forms[0].size() != s.size()) continue;
    for (std::string_view form : word.forms)
      if (s == form) return _value(word.value);
  }
  return _no_match();
}

// The common integer, a decimal without sign or underscores that fits a
// machine word (sort: 12), read directly; nullopt for anything else.
std::optional<long> _short_decimal(std::string_view s) {
  constexpr size_t WORD_DIGITS = 18;
  if (s.empty() || s.size() > WORD_DIGITS || s[0] < '1' || s[0] > '9') return std::nullopt;
  long n = 0;
  for (char c : s) {
    if (!_is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// [-+] then: 0 | 0b[01_]+ | 0x[0-9a-fA-F_]+ | 0[0-7_]+ | [1-9][0-9_]* |
// [1-9][0-9_]*(:[0-5]?[0-9])+
ScalarReading _read_int(std::string_view s) {
  char sign = _take_sign(s);
  if (s.empty()) return _no_match();
  auto signed_value = [&](mpz_class n) {
    if (sign == '-') n = -n;
    return _value(Value(Integer(std::move(n))));
  };
  struct Prefix {
    std::string_view text;
    int base;
    bool (*digit)(char);
  };
  static constexpr Prefix PREFIXES[] = {{"0b", 2, _is_binary_digit}, {"0x", 16, _is_hex_digit}};
  for (const auto& prefix : PREFIXES) {
    if (!s.starts_with(prefix.text)) continue;
    std::string_view rest = s.substr(prefix.text.size());
    if (rest.empty() || !_digits_or_underscores(rest, prefix.digit)) return _no_match();
    std::string digits = _without_underscores(rest);
    if (digits.empty())
      return _impossible("found an integer with the prefix " + std::string(prefix.text) +
                         " and no digits: '" + std::string(s) + "'");
    return signed_value(mpz_class(digits, prefix.base));
  }
  if (s[0] == '0') {
    if (!_digits_or_underscores(s.substr(1), _is_octal_digit)) return _no_match();
    return signed_value(mpz_class(_without_underscores(s), 8));
  }
  if (s[0] < '1' || s[0] > '9') return _no_match();
  if (std::optional<long> n = _short_decimal(s))
    return _value(Value(Integer(sign == '-' ? -*n : *n)));
  // Dates and words that start with a digit are refused before any copy.
  if (s.find_first_not_of("0123456789_:") != std::string_view::npos) return _no_match();
  auto groups = _split_at_colons(s);
  if (!_digits_or_underscores(groups[0], _is_digit)) return _no_match();
  for (size_t i = 1; i < groups.size(); ++i)
    if (!_is_base60_group(groups[i])) return _no_match();
  mpz_class n(_without_underscores(groups[0]), 10);
  if (groups.size() > 1) {
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 60, groups.size() - 1);
    n = n * scale + _base60_tail(groups);
  }
  return signed_value(std::move(n));
}

// [eE][-+][0-9]+ at `i`, running to the end of `s`; or nothing at all.
bool _exponent_to_end(std::string_view s, size_t i) {
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (!_take_char(s, i, '+') && !_take_char(s, i, '-')) return false;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!_is_digit(s[i])) return false;
  return true;
}

// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? | \.[0-9][0-9_]*([eE][-+][0-9]+)? |
// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]* | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
ScalarReading _read_float(std::string_view text) {
  std::string_view s = text;
  char sign = _take_sign(s);
  double inf = std::numeric_limits<double>::infinity();
  if (s == ".inf" || s == ".Inf" || s == ".INF") return _value(sign == '-' ? -inf : inf);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    if (sign) return _no_match();
    return _value(std::numeric_limits<double>::quiet_NaN());
  }
  if (s.empty()) return _no_match();
  auto decimal = [&]() { return _value(_strtod(_without_underscores(text))); };
  if (s[0] == '.') {
    if (sign || s.size() < 2 || !_is_digit(s[1])) return _no_match();
    size_t i = 2;
    while (i < s.size() && (_is_digit(s[i]) || s[i] == '_')) ++i;
    return _exponent_to_end(s, i) ? decimal() : _no_match();
  }
  if (!_is_digit(s[0])) return _no_match();
  size_t i = 1;
  while (i < s.size() && (_is_digit(s[i]) || s[i] == '_')) ++i;
  if (i == s.size()) return _no_match();
  if (s[i] == '.') {
    ++i;
    while (i < s.size() && (_is_digit(s[i]) || s[i] == '_')) ++i;
    return _exponent_to_end(s, i) ? decimal() : _no_match();
  }
  if (s[i] != ':') return _no_match();
  // Base 60: the groups before the point, the last one carrying the fraction.
  size_t point = s.find('.');
  if (point == std::string_view::npos) return _no_match();
  if (!_digits_or_underscores(s.substr(point + 1), _is_digit)) return _no_match();
  auto groups = _split_at_colons(s.substr(0, point));
  for (size_t g = 1; g < groups.size(); ++g)
    if (!_is_base60_group(groups[g])) return _no_match();
  std::string last = std::string(groups.back()) + _without_underscores(s.substr(point));
  double value = 0, base = 1;
  for (size_t g = groups.size(); g-- > 0;) {
    double digit = _strtod(g + 1 == groups.size() ? last : _without_underscores(groups[g]));
    if (digit != 0) value += digit * base;  // skipped zeros keep 0 * inf out of the sum
    base *= 60;
  }
  return _value(sign == '-' ? -value : value);
}

// dddd-dd-dd
ScalarReading _read_date(std::string_view s) {
  Date d;
  size_t i = 0;
  if (!(_take_number(s, i, 4, 4, d.year) && _take_char(s, i, '-') &&
        _take_number(s, i, 2, 2, d.month) && _take_char(s, i, '-') &&
        _take_number(s, i, 2, 2, d.day) && i == s.size()))
    return _no_match();
  std::string why = _date_problem(d);
  if (!why.empty()) return _impossible_date(s, why);
  return _value(d);
}

// dddd-d[d]-d[d] ([Tt]| +) h[h]:mm:ss (\.d*)? ( *(Z|[-+]h[h](:mm)?))?
ScalarReading _read_timestamp(std::string_view s) {
  Timestamp t;
  size_t i = 0;
  if (!(_take_number(s, i, 4, 4, t.date.year) && _take_char(s, i, '-') &&
        _take_number(s, i, 1, 2, t.date.month) && _take_char(s, i, '-') &&
        _take_number(s, i, 1, 2, t.date.day)))
    return _no_match();
  if (!_take_char(s, i, 'T') && !_take_char(s, i, 't')) {
    if (!_take_char(s, i, ' ')) return _no_match();
    while (_take_char(s, i, ' ')) {
    }
  }
  if (!(_take_number(s, i, 1, 2, t.hour) && _take_char(s, i, ':') &&
        _take_number(s, i, 2, 2, t.minute) && _take_char(s, i, ':') &&
        _take_number(s, i, 2, 2, t.second)))
    return _no_match();
  if (_take_char(s, i, '.')) {
    // The fraction is cut after six digits, not rounded.
    int digits = 0;
    for (; i < s.size() && _is_digit(s[i]); ++i, ++digits)
      if (digits < 6) t.microsecond = t.microsecond * 10 + (s[i] - '0');
    for (; digits < 6; ++digits) t.microsecond *= 10;
  }
  while (_take_char(s, i, ' ')) {
  }
  if (_take_char(s, i, 'Z')) {
    t.offset_minutes = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    char sign = s[i++];
    int hours = 0, minutes = 0;
    if (!_take_number(s, i, 1, 2, hours)) return _no_match();
    if (_take_char(s, i, ':') && !_take_number(s, i, 2, 2, minutes)) return _no_match();
    int offset = hours * 60 + minutes;
    t.offset_minutes = sign == '-' ? -offset : offset;
  }
  if (i != s.size()) return _no_match();
  std::string why = _date_problem(t.date);
  if (why.empty() && t.hour > 23) why = "hour " + std::to_string(t.hour) + " does not exist";
  if (why.empty() && t.minute > 59) why = "minute " + std::to_string(t.minute) + " does not exist";
  if (why.empty() && t.second > 59) why = "second " + std::to_string(t.second) + " does not exist";
  if (why.empty() && t.offset_minutes && std::abs(*t.offset_minutes) >= 24 * 60)
    why = "a zone offset must be less than 24 hours";
  if (!why.empty()) return _impossible_date(s, why);
  return _value(t);
}

// Anything else.
ScalarReading _read_text(std::string_view s) { return _value(std::string(s)); }

// One row of the typing table: the kind's name in the type repository and
// the reader of its form. A plain scalar takes the first row whose form it
// has; an explicit tag picks the rows of its kind.
struct ScalarRule {
  std::string_view kind;
  ScalarReading (*read)(std::string_view);
};

constexpr ScalarRule SCALAR_RULES[] = {
    {"null", _read_null},            // empty, ~, null, Null, NULL
    {"bool", _read_bool},            // yes/no, true/false, on/off (not y or n)
    {"int", _read_int},              // 0, 12, 0b101, 010, 0x1F, 1:30, with underscores
    {"float", _read_float},          // 1.5, 2., 1.0e+3, .5, 1:30.5, .inf, .nan
    {"timestamp", _read_date},       // 2024-01-05
    {"timestamp", _read_timestamp},  // 2024-01-05T10:00:00.5Z
    {"str", _read_text},             // anything else
};

int _base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with its padding; line breaks and spaces between the characters
// are ignored, anything else is no binary.
ScalarReading _read_binary(std::string_view s) {
  std::string bytes;
  unsigned bits = 0;
  int bit_count = 0, digits = 0, padding = 0;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int d = _base64_digit(c);
    if (d < 0 || padding > 0) return _no_match();
    ++digits;
    bits = (bits << 6) | static_cast<unsigned>(d);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  if ((digits + padding) % 4 != 0 || padding > 2 || (padding > 0 && digits % 4 + padding != 4))
    return _no_match();
  return _value(Binary{std::move(bytes)});
}

}  // namespace

bool plain_scalar_is_text(std::string_view text) {
  // Longest form of the rows for words: false, FALSE.
  constexpr size_t LONGEST_WORD_FORM = 5;
  if (text.empty()) return false;  // null
  char c = text[0];
  if (_is_digit(c)) return false;
  switch (c) {
    case '+':
    case '-':
    case '.':
      return false;  // numbers, .inf, .nan
    case '~':
      return text.size() > 1;
    case 'n':  // null, no
    case 'N':
    case 'y':  // yes
    case 'Y':
    case 't':  // true
    case 'T':
    case 'f':  // false
    case 'F':
    case 'o':  // on, off
    case 'O':
      return text.size() > LONGEST_WORD_FORM;
    default:
      return true;
  }
}

ScalarReading type_plain_scalar(std::string_view text) {
  if (plain_scalar_is_text(text)) return _read_text(text);
  // No row before the integers' matches a decimal: it skips them.
  if (std::optional<long> n = _short_decimal(text)) return _value(Value(Integer(*n)));
  for (const auto& rule : SCALAR_RULES) {
    ScalarReading r = rule.read(text);
    if (r.outcome != Outcome::no_match) return r;
  }
  return _read_text(text);
}

ScalarReading read_scalar_as(std::string_view kind, std::string_view text) {
  if (kind == "binary") return _read_binary(text);
  for (const auto& rule : SCALAR_RULES) {
    if (rule.kind != kind) continue;
    ScalarReading r = rule.read(text);
    if (r.outcome != Outcome::no_match) return r;
  }
  return _no_match();
}

}  // namespace ustel
