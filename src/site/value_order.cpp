#include "site/value_order.h"

#include <cmath>
#include <string>
#include <string_view>

#include "site/display.h"

namespace ustel {

namespace {

// Numbers first: booleans count as 0 and 1, integers and floats compare by
// exact value (GMP compares a big integer with a double without rounding),
// and not-a-number sits after every other number so the order stays total.
bool _is_numeric(const Value& v) {
  return std::holds_alternative<bool>(v.v) || std::holds_alternative<Integer>(v.v) ||
         std::holds_alternative<double>(v.v);
}

int _sign(int c) { return (c > 0) - (c < 0); }

int _compare_numbers(const Value& a, const Value& b) {
  const double* da = as_float(a);
  const double* db = as_float(b);
  if (da && db) {
    bool na = std::isnan(*da), nb = std::isnan(*db);
    if (na || nb) return na - nb;
    return (*da > *db) - (*da < *db);
  }
  if (da || db) {
    // One float, one integer or boolean.
    const Value& other = da ? b : a;
    double d = da ? *da : *db;
    int c;
    if (std::isnan(d)) {
      c = 1;
    } else if (auto i = as_integer(other)) {
      c = -_sign(cmp(*i, d));
    } else {
      double o = *as_bool(other) ? 1.0 : 0.0;
      c = (d > o) - (d < o);
    }
    // c compares the float with the other value.
    return da ? c : -c;
  }
  auto as_mpz = [](const Value& v) -> Integer {
    if (auto i = as_integer(v)) return *i;
    return Integer(*as_bool(v) ? 1 : 0);
  };
  if (as_integer(a) && as_integer(b)) return _sign(cmp(*as_integer(a), *as_integer(b)));
  return _sign(cmp(as_mpz(a), as_mpz(b)));
}

// The display text without copying when the value is text.
std::string_view _text_of(const Value& v, std::string& buffer) {
  if (auto t = as_text(v)) return *t;
  buffer = display_text(v);
  return buffer;
}

}  // namespace

int compare_order_keys(const Value& a, const Value& b) {
  bool na = _is_numeric(a), nb = _is_numeric(b);
  if (na && nb) return _compare_numbers(a, b);
  if (na != nb) return na ? -1 : 1;
  std::string buf_a, buf_b;
  int c = _text_of(a, buf_a).compare(_text_of(b, buf_b));
  if (c != 0) return _sign(c);
  // Equal display texts of different kinds (the text 2024-01-05 beside the
  // date): the kind decides, so the order does not depend on input order.
  return (a.v.index() > b.v.index()) - (a.v.index() < b.v.index());
}

}  // namespace ustel
