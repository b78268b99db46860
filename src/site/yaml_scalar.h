// Typing of YAML scalars: the table of plain-scalar forms (null, boolean,
// integer, float, date, timestamp, text) and the reading of a scalar under an
// explicit tag of the YAML 1.1 type repository.
#pragma once

#include <string>
#include <string_view>

#include "site/values.h"

namespace ustel {

// What reading one scalar text as one kind gave.
struct ScalarReading {
  enum class Outcome {
    no_match,    // the text has no form of this kind
    value,       // `value` holds the result
    impossible,  // the text has the kind's form but no such value exists; see `problem`
  };
  Outcome outcome = Outcome::no_match;
  Value value;
  std::string problem;
};

// Types a plain scalar by the first row of the typing table its text matches.
// Never no_match: text is the last row.
ScalarReading type_plain_scalar(std::string_view text);

// True when no row of the table but text can match `text`, judged from its
// first character and length alone: most words of a document are settled
// here without trying the rows one by one.
bool plain_scalar_is_text(std::string_view text);

// Reads `text` as the kind named by `kind`, the last part of a tag of the
// type repository: null, bool, int, float, timestamp (a date or a timestamp),
// str or binary (base64). no_match when the text has no form of that kind or
// the kind is not a scalar kind.
ScalarReading read_scalar_as(std::string_view kind, std::string_view text);

}  // namespace ustel
