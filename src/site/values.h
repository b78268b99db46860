// The value model: every YAML document and every JSON file the tool reads
// becomes a tree of these plain values.
#pragma once

#include <gmpxx.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ustel {

struct Value;

struct Null {
  bool operator==(const Null&) const = default;
};

struct Date {
  int year = 1;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
};

struct Timestamp {
  Date date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  // Offset from UTC in minutes, already normalised (-00:00 is 0); absent
  // when the scalar named no zone.
  std::optional<int> offset_minutes;
  bool operator==(const Timestamp&) const = default;
};

// A byte string (the !!binary tag).
struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

using Integer = mpz_class;
using Sequence = std::vector<Value>;

// Ordered key/value pairs; keys are scalars.
struct Mapping {
  std::vector<std::pair<Value, Value>> items;
};

// The !!set tag: members in document order.
struct Set {
  std::vector<Value> items;
};

// Collections are held behind shared pointers to const so that an aliased
// node is shared rather than copied; a value is never changed once built.
using SequencePtr = std::shared_ptr<const Sequence>;
using MappingPtr = std::shared_ptr<const Mapping>;
using SetPtr = std::shared_ptr<const Set>;

struct Value {
  using Variant = std::variant<Null, bool, Integer, double, std::string, Date, Timestamp, Binary,
                               SequencePtr, MappingPtr, SetPtr>;
  Variant v;

  Value() = default;
  Value(Null n) : v(n) {}
  Value(bool b) : v(b) {}
  Value(Integer i) : v(std::move(i)) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Date d) : v(d) {}
  Value(Timestamp t) : v(std::move(t)) {}
  Value(Binary b) : v(std::move(b)) {}
  Value(Sequence s) : v(std::make_shared<const Sequence>(std::move(s))) {}
  Value(Mapping m) : v(std::make_shared<const Mapping>(std::move(m))) {}
  Value(Set s) : v(std::make_shared<const Set>(std::move(s))) {}
  Value(SequencePtr p) : v(std::move(p)) {}
  Value(MappingPtr p) : v(std::move(p)) {}
  Value(SetPtr p) : v(std::move(p)) {}
};

Value make_integer(long long n);

inline bool is_null(const Value& v) { return std::holds_alternative<Null>(v.v); }
inline const std::string* as_text(const Value& v) { return std::get_if<std::string>(&v.v); }
inline const bool* as_bool(const Value& v) { return std::get_if<bool>(&v.v); }
inline const Integer* as_integer(const Value& v) { return std::get_if<Integer>(&v.v); }
inline const double* as_float(const Value& v) { return std::get_if<double>(&v.v); }
const Mapping* as_mapping(const Value& v);
const Sequence* as_sequence(const Value& v);
const Set* as_set(const Value& v);

// The value stored under the text key `key`, or nullptr.
const Value* find_member(const Mapping& m, std::string_view key);
// Same, for a value that may not be a mapping (nullptr then).
const Value* find_member(const Value& v, std::string_view key);

// Deep equality: same kind and same content. Used for repeated mapping keys
// and for de-duplication.
bool same_value(const Value& a, const Value& b);

// Appends key -> value, or replaces the value of an equal key in place
// (the pair keeps the earlier position).
void set_member(Mapping& m, Value key, Value value);

}  // namespace ustel
