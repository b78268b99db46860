/*
 * Looks up, compares and updates the values of the tree. Lookups return pointers into the tree
 * instead of copies, with nullptr for a wrong kind or a missing key. Deep comparison recurses
 * through collections, and setting a member relies on it to recognise a key that is already there.
 */
#include "site/values.h"

namespace ustel {

Value make_integer(long long n) { return Value(Integer(static_cast<long>(n))); }

const Mapping* as_mapping(const Value& v) {
  auto p = std::get_if<MappingPtr>(&v.v);
  return p ? p->get() : nullptr;
}

const Sequence* as_sequence(const Value& v) {
  auto p = std::get_if<SequencePtr>(&v.v);
  return p ? p->get() : nullptr;
}

const Set* as_set(const Value& v) {
  auto p = std::get_if<SetPtr>(&v.v);
  return p ? p->get() : nullptr;
}

// Scans in order and skips keys that are not text, so the number 1 never matches "1". The pointer
// holds only while the mapping lives and its items are not changed.
const Value* find_member(const Mapping& m, std::string_view key) {
  for (const auto& [k, val] : m.items) {
    if (auto t = as_text(k); t && *t == key) return &val;
  }
  return nullptr;
}

const Value* find_member(const Value& v, std::string_view key) {
  auto m = as_mapping(v);
  return m ? find_member(*m, key) : nullptr;
}

static bool same_values(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

bool same_value(const Value& a, const Value& b) {
  // Kinds must agree before contents are compared, so integer 1 and float 1.0 differ. This also
  // guarantees that the std::get below finds the same type.
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, SequencePtr>) {
          // A node shared through an alias is equal to itself without a walk.
          return x == y || same_values(*x, *y);
        } else if constexpr (std::is_same_v<T, SetPtr>) {
          return x == y || same_values(x->items, y->items);
        } else if constexpr (std::is_same_v<T, MappingPtr>) {
          if (x == y) return true;
          if (x->items.size() != y->items.size()) return false;
          // Pairs are compared by position, so the same pairs in another order make a different
          // mapping.
          for (size_t i = 0; i < x->items.size(); ++i) {
            if (!same_value(x->items[i].first, y->items[i].first) ||
                !same_value(x->items[i].second, y->items[i].second))
              return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN is unequal to itself in C++; here two NaNs count as equal, so a repeated NaN key
          // is recognised.
          return x == y || (x != x && y != y);
        } else {
          return x == y;
        }
      },
      a.v);
}

void set_member(Mapping& m, Value key, Value value) {
  for (auto& [k, v] : m.items) {
    if (same_value(k, key)) {
      v = std::move(value);
      return;
    }
  }
  m.items.emplace_back(std::move(key), std::move(value));
}

}  // namespace ustel
