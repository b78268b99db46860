/*
 * Runs a fixed table of checks over the parsed configuration and gives one warning line for each
 * value that fails. Each row of the table joins a key to two tests: whether the site turns the key
 * on, and whether its value is usable. The main loop therefore treats the keys alike, apart from
 * categories, whose items get a second pass. A top-level key that is absent draws no warning, and
 * the configuration itself is only read.
 */
#include "site/config_check.h"

#include <cctype>
#include <functional>

#include "site/display.h"

namespace ustel {

namespace {

// Narrower than is_empty_value: false and 0 are not empty here, so _described can name them as a
// boolean or a number.
bool _is_empty_text_or_null(const Value& v) {
  const std::string* text = as_text(v);
  return is_null(v) || (text && text->empty());
}

// How a value is named in a warning: "empty", "a number (12)", "a list", ...
std::string _described(const Value& v) {
  bool collection = as_sequence(v) || as_mapping(v) || as_set(v);
  // Tested before the kinds below, so that an empty list reads "empty" and not "a list".
  if (_is_empty_text_or_null(v) || (collection && is_empty_value(v))) return "empty";
  if (const std::string* text = as_text(v)) return "the text " + quote_text(*text);
  if (as_bool(v)) return "a boolean (" + display_text(v) + ")";
  if (as_integer(v) || as_float(v)) return "a number (" + display_text(v) + ")";
  if (std::holds_alternative<Date>(v.v)) return "a date (" + display_text(v) + ")";
  if (std::holds_alternative<Timestamp>(v.v)) return "a timestamp (" + display_text(v) + ")";
  if (as_sequence(v)) return "a list";
  if (as_mapping(v)) return "a mapping";
  if (as_set(v)) return "a set";
  return "binary data";
}

// Tells whether the value is a clear switch, not whether it is on: "No" passes, while "on" or the
// number 1 fails.
bool _is_switch_value(const Value& v) {
  if (as_bool(v)) return true;
  const std::string* text = as_text(v);
  if (!text) return false;
  std::string lower;
  // The cast matters where char is signed: tolower is undefined for negative values other than
  // EOF, and UTF-8 bytes could be negative.
  for (char c : *text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "yes" || lower == "no" || lower == "true" || lower == "false";
}

// An unquoted 2024 is a number and fails; a text of spaces passes.
bool _is_filled_text(const Value& v) {
  const std::string* text = as_text(v);
  return text && !text->empty();
}

// A key the configuration names, what its value must be, and what it is for.
struct KeyCheck {
  const char* key;
  // Gets the whole configuration, since one key can depend on another.
  std::function<bool(const Value& cfg)> applies;  // the site turns the key on
  std::function<bool(const Value& value)> usable;
  // Written without a full stop, which _warning adds.
  const char* expected;  // what the warning asks for
  bool null_counts = true;  // false: a key present without a value is fine
};

std::string _warning(const std::string& key, const Value& value, const std::string& expected) {
  return "Warning: config.yml: " + key + " is " + _described(value) + "; " + expected + ".";
}

bool _pwa_on(const Value& cfg) { return yes_flag(find_member(cfg, "pwa")); }

// Row order is warning order. The table is built on the first call and lives until the program
// ends, so the reference stays valid. The sitename row applies only when pwa-name is absent; a
// pwa-name that is present but empty draws its own warning instead.
const std::vector<KeyCheck>& _checks() {
  auto always = [](const Value&) { return true; };
  static const std::vector<KeyCheck> checks = {
      {"categories-use", always, _is_switch_value, "write yes or no (categories stay off)", false},
      {"pwa", always, _is_switch_value, "write yes or no (the web app files are not written)",
       false},
      {"categories", [](const Value& cfg) { return yes_flag(find_member(cfg, "categories-use")); },
       [](const Value& v) {
         const Sequence* items = as_sequence(v);
         return items && !items->empty();
       },
       "with categories-use on it lists the categories, each with a code"},
      {"pwa-name", _pwa_on, _is_filled_text,
       "with pwa on it is the app's name in manifest.json: write a text"},
      {"pwa-shortname", _pwa_on, _is_filled_text,
       "with pwa on it is the app's short name in manifest.json: write a text"},
      {"pwa-colour", _pwa_on, _is_filled_text,
       "with pwa on it is the app's theme colour in manifest.json: write a CSS colour in quotes, "
       "such as \"#2563EB\" (unquoted, # starts a comment)"},
      {"favicon", _pwa_on, _is_filled_text,
       "with pwa on it names the app's icon in assets/images/: write a file name"},
      {"sitename", [](const Value& cfg) { return _pwa_on(cfg) && !find_member(cfg, "pwa-name"); },
       _is_filled_text, "with pwa on and no pwa-name it is the app's name in manifest.json: write a text"},
      // An empty theme means no theme; a value of another kind names no file.
      {"theme", always, [](const Value& v) { return is_empty_value(v) || as_text(v) != nullptr; },
       "it names the theme file: write its path, such as assets/theme.yml"},
  };
  return checks;
}

// Items of categories that give no code.
void _check_category_items(const Value& categories, std::vector<std::string>& out) {
  const Sequence* items = as_sequence(categories);
  // A value that is not a list has already failed the table's own test.
  if (!items) return;
  for (size_t i = 0; i < items->size(); ++i) {
    const Value* code = find_member((*items)[i], "code");
    // Items are counted from 1 in the message.
    std::string item = "categories item " + std::to_string(i + 1);
    if (!code)
      out.push_back("Warning: config.yml: " + item + " has no code, so it is skipped.");
    else if (_is_empty_text_or_null(*code))
      out.push_back("Warning: config.yml: the code of " + item + " is empty.");
  }
}

}  // namespace

std::vector<std::string> config_value_warnings(const Value& cfg) {
  std::vector<std::string> out;
  for (const KeyCheck& check : _checks()) {
    const Value* value = find_member(cfg, check.key);
    if (!value || !check.applies(cfg)) continue;
    // Lets "pwa:" with nothing after it pass without a warning.
    if (!check.null_counts && is_null(*value)) continue;
    if (!check.usable(*value)) out.push_back(_warning(check.key, *value, check.expected));
    // Compared as a std::string because == on two char pointers would compare addresses.
    if (std::string(check.key) == "categories") _check_category_items(*value, out);
  }
  return out;
}

}  // namespace ustel
