// libFuzzer target: the registry's JSON reader and its lookups. Any bytes
// give a value or nothing, never a crash; a value written back as the
// registry's JSON text reads again as the same value, and every site entry
// yields its path or a described error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/registry.h"
#include "site/json_read.h"
#include "site/json_text.h"
#include "util/failure.h"

namespace {

// Floats that are not finite are written as null, by design; the comparison
// leaves them out.
bool _all_finite(const ustel::Value& v) {
  if (const double* d = ustel::as_float(v)) return std::isfinite(*d);
  if (const ustel::Sequence* s = ustel::as_sequence(v)) {
    for (const ustel::Value& x : *s)
      if (!_all_finite(x)) return false;
  }
  if (const ustel::Mapping* m = ustel::as_mapping(v)) {
    for (const auto& [k, x] : m->items)
      if (!_all_finite(x)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<ustel::Value> parsed = ustel::parse_json(text);
  if (!parsed) return 0;

  for (ustel::NonAscii mode : {ustel::NonAscii::keep, ustel::NonAscii::escape}) {
    std::string written = ustel::to_json_text(*parsed, mode);
    std::optional<ustel::Value> again = ustel::parse_json(written);
    if (!again) __builtin_trap();
    if (_all_finite(*parsed) && !ustel::same_value(*parsed, *again)) __builtin_trap();
    if (ustel::to_json_text(*again, mode) != written) __builtin_trap();
  }

  ustel::Registry reg{*parsed, false};
  for (const auto& [key, entry] : ustel::registry_sites(reg).items) {
    const std::string* name = ustel::as_text(key);
    if (!name) __builtin_trap();  // JSON member names are texts
    if (!ustel::find_registered_site(reg, *name)) __builtin_trap();
    try {
      ustel::site_entry_path(*name, entry);
    } catch (const ustel::CommandError& e) {
      if (e.message.empty()) __builtin_trap();
    }
  }
  return 0;
}
