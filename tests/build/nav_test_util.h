// Small builders for navigation tests: content records, mappings, groups.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel::test {

inline Value map_of(std::initializer_list<std::pair<const char*, Value>> items) {
  Mapping m;
  for (const auto& [k, v] : items) m.items.emplace_back(Value(k), v);
  return Value(std::move(m));
}

inline Value seq_of(std::initializer_list<Value> items) { return Value(Sequence(items)); }

inline Value integer(long long n) { return make_integer(n); }

// A page record; the base is the file without ".md" and its code suffix.
inline ContentRecord page(const std::string& file, Value title = Value("T"), Value sort = Value(),
                          Value section_id = Value(),
                          std::optional<std::string> code = std::nullopt) {
  ContentRecord r;
  r.file = file;
  r.base = file.substr(0, file.size() - 3);
  if (code) r.base = r.base.substr(0, r.base.size() - code->size() - 1);
  r.code = std::move(code);
  r.title = std::move(title);
  r.sort = std::move(sort);
  r.section_id = std::move(section_id);
  r.language = Value("en");
  r.keywords = Value("");
  r.description = Value("");
  return r;
}

// One group per base, records filed by code in the order given.
inline std::vector<VariantGroup> groups_of(const std::vector<ContentRecord>& records) {
  std::vector<VariantGroup> groups;
  for (const ContentRecord& r : records) {
    VariantGroup* g = nullptr;
    for (auto& existing : groups)
      if (existing.base == r.base) g = &existing;
    if (!g) {
      groups.push_back({r.base, {}});
      g = &groups.back();
    }
    g->variants.emplace_back(r.code, &r);
  }
  return groups;
}

}  // namespace ustel::test
