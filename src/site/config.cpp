/*
 * Reads a site's config.yml and derives the category settings from it. Reading problems are
 * returned as text beside an empty mapping, so later steps always have a mapping to look names up
 * in, whereas category settings that cannot be used end the stage with a CommandError. The stage
 * function runs the reading, the extraction and the checks in that order.
 */
#include "site/config.h"

#include <system_error>
#include <variant>

#include "site/display.h"
#include "site/yaml_reader.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace {

// CATEGORY_CODE_RE: one or more ASCII letters, digits or hyphens, and nothing
// else (a trailing line break included).
bool _matches_category_code_re(const std::string& code) {
  // The loop would accept an empty code, since it finds no wrong character in it.
  if (code.empty()) return false;
  for (char ch : code) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ConfigReading read_config_reporting(const std::filesystem::path& site_path) {
  std::error_code ec;
  std::filesystem::path file = site_path / "config.yml";
  // A missing file is no problem, just no settings. With `ec`, a failing lookup counts as missing
  // instead of throwing.
  if (!std::filesystem::exists(file, ec)) return {Value(Mapping{}), std::nullopt};
  std::optional<std::string> text = read_text_file(file);
  if (!text) return {Value(Mapping{}), std::string(UNREADABLE_TEXT_PROBLEM)};
  YamlResult parsed = read_yaml(*text);
  if (const YamlError* error = std::get_if<YamlError>(&parsed))
    return {Value(Mapping{}), error->description};
  // Keys are read by name, so a sequence or a scalar reads as no settings.
  Value& value = std::get<Value>(parsed);
  if (as_mapping(value)) return {std::move(value), std::nullopt};
  return {Value(Mapping{}), not_a_mapping_problem(value)};
}

// Drops the problem text: a caller cannot tell a broken file from an empty one here.
Value read_config(const std::filesystem::path& site_path) {
  return read_config_reporting(site_path).cfg;
}

CategoryInfo get_category_info(const Value& cfg) {
  CategoryInfo cat;
  cat.use = yes_flag(find_member(cfg, "categories-use"));

  const Value* default_category = find_member(cfg, "default-category");
  if (is_set(default_category)) {
    const Value* code = find_member(*default_category, "code");
    // A null code leaves default_code unset, which the stage treats like an empty one.
    if (code && !is_null(*code)) cat.default_code = display_text(*code);
  }

  // Only a sequence lists categories; any other kind (a mapping, a text, a
  // number, a date, ...) gives no codes.
  const Value* categories = find_member(cfg, "categories");
  if (const Sequence* items = categories ? as_sequence(*categories) : nullptr) {
    for (const Value& item : *items) {
      // Items without a code are skipped; the order of the file is kept.
      if (const Value* code = find_member(item, "code")) cat.codes.push_back(display_text(*code));
    }
  }
  return cat;
}

ConfigStageResult run_config_stage(const std::filesystem::path& site_path) {
  ConfigStageResult result;
  ConfigReading reading = read_config_reporting(site_path);
  result.cfg = std::move(reading.cfg);
  result.problem = std::move(reading.problem);
  // Reads from the result, because the mapping has just been moved out of `reading`.
  result.cat = get_category_info(result.cfg);
  const CategoryInfo& cat = result.cat;

  std::vector<std::string> all_codes;
  // Empty codes are left out, so they are not reported as invalid; an empty default is caught by
  // the later check instead.
  if (cat.default_code && !cat.default_code->empty()) all_codes.push_back(*cat.default_code);
  for (const std::string& code : cat.codes)
    if (!code.empty()) all_codes.push_back(code);

  // All bad codes are gathered so that one message names them together: "a_b" and "c d" are both
  // listed, "a-b" is not. This check runs even when categories are switched off.
  std::vector<std::string> invalid;
  for (const std::string& code : all_codes)
    if (!_matches_category_code_re(code)) invalid.push_back(code);
  if (!invalid.empty())
    throw CommandError{"Invalid category code(s): " + display_text_list(invalid)};

  if (cat.use && (!cat.default_code || cat.default_code->empty()))
    throw CommandError{"categories-use: yes but no default-category.code defined."};

  // With categories off, known_codes stays empty even if the file lists some.
  if (cat.use) result.known_codes.insert(all_codes.begin(), all_codes.end());
  return result;
}

}  // namespace ustel
