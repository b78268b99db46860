/*
 * Turns values into lookup keys and tells which kinds can name a section.
 */
#include "site/value_key.h"

#include "site/display.h"

namespace ustel {

std::string value_key(const Value& v) {
  // The variant index picks the letter: integer 1 gives "c1", text "1" gives "e1".
  std::string key(1, static_cast<char>('a' + v.v.index()));
  if (auto t = as_text(v)) return key += *t;
  return key += display_text(v);
}

bool names_a_section(const Value& v) {
  // Null and empty text pass.
  return !std::holds_alternative<SequencePtr>(v.v) && !std::holds_alternative<MappingPtr>(v.v) &&
         !std::holds_alternative<SetPtr>(v.v) && !std::holds_alternative<Binary>(v.v);
}

}  // namespace ustel
