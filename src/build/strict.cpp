/*
 * Collects what a normal build leaves unsaid and turns printed warnings into a failure.
 * stray_code_warnings derives its lines from the scanned records; strict_warnings later joins the
 * list kept in the build state with problems of the configuration and the theme.
 * finish_strict_build prints that result and compares the warning count with one the caller must
 * have read before the build began.
 */
#include "build/strict.h"

#include "build/pipeline.h"
#include "site/config_check.h"
#include "site/theme_path.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

namespace {

// The site's codes as the configuration lists them, each once.
std::string _codes_listed(const BuildState& state) {
  // The default code goes in first and may come again in the list: default "en" with codes "en",
  // "de" gives "en, de".
  std::vector<std::string> codes;
  if (state.cat.default_code) codes.push_back(*state.cat.default_code);
  codes.insert(codes.end(), state.cat.codes.begin(), state.cat.codes.end());
  std::string out;
  std::set<std::string> seen;
  for (const std::string& code : codes)
    if (!code.empty() && seen.insert(code).second) out += (out.empty() ? "" : ", ") + code;
  return out;
}

std::string _stray_code_warning(const std::string& file, const std::string& suffix,
                                const BuildState& state) {
  // Without known codes there is nothing to list, so the reason given is that categories are off.
  std::string why = state.known_codes.empty() ? "categories are off"
                                              : "the site's codes are " + _codes_listed(state);
  return "Warning: " + file + ": '" + suffix + "' looks like a category code, but " + why +
         "; the file is a page of its own.";
}

}  // namespace

std::vector<std::string> stray_code_warnings(const BuildState& state) {
  std::vector<std::string> out;
  for (const ScanResult* scan : {&state.pages, &state.posts})
    for (const ContentRecord& record : scan->records)
      if (std::optional<std::string> suffix = code_like_suffix(record.base, state.known_codes))
        out.push_back(_stray_code_warning(record.file, *suffix, state));
  return out;
}

std::vector<std::string> strict_warnings(const BuildState& state) {
  std::vector<std::string> out;
  if (state.config_problem)
    out.push_back("Warning: could not read config.yml (" + *state.config_problem +
                  "); building without its settings.");
  // The theme is read again from the site folder here; a reported problem must come with a path,
  // since both are dereferenced.
  ThemeReading theme = read_theme(state.site_path, state.cfg);
  if (theme.problem)
    out.push_back("Warning: could not read the theme file " + *theme.path + " (" + *theme.problem +
                  "); its asset references were not checked.");
  for (std::string& warning : config_value_warnings(state.cfg)) out.push_back(std::move(warning));
  out.insert(out.end(), state.stray_codes.begin(), state.stray_codes.end());
  return out;
}

void finish_strict_build(const BuildState& state, size_t warnings_before) {
  for (const std::string& warning : strict_warnings(state)) print_line(warning, Colour::yellow);
  // Counted after the loop above, so that the strict warnings themselves can fail a build that
  // printed nothing else.
  size_t printed = warning_count() - warnings_before;
  if (printed == 0) return;
  throw CommandError{"--strict: the build printed " + std::to_string(printed) +
                     (printed == 1 ? " warning." : " warnings.")};
}

}  // namespace ustel
