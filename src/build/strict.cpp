/*
 * Turns things a build tolerates into warning lines, and printed warnings into a failed command.
 * The stray codes arrive ready-made from the build, and strict_warnings puts them after its own
 * config and theme checks. finish_strict_build prints that list before it reads the warning
 * counter again.
 */
#include "build/strict.h"

#include "site/config_check.h"
#include "site/theme_path.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

namespace {

// The site's codes as the configuration lists them, each once.
std::string _codes_listed(const CategoryInfo& cat) {
  std::vector<std::string> codes;
  // The default code leads, and a later repeat of it is dropped: default "en" with codes "de" and
  // "en" gives "en, de".
  if (cat.default_code) codes.push_back(*cat.default_code);
  codes.insert(codes.end(), cat.codes.begin(), cat.codes.end());
  std::string out;
  std::set<std::string> seen;
  for (const std::string& code : codes)
    if (!code.empty() && seen.insert(code).second) out += (out.empty() ? "" : ", ") + code;
  return out;
}

std::string _stray_code_warning(const std::string& file, const std::string& suffix,
                                const CategoryInfo& cat, const std::set<std::string>& known_codes) {
  // An empty set of known codes stands for categories being off, so no list is built then.
  std::string why =
      known_codes.empty() ? "categories are off" : "the site's codes are " + _codes_listed(cat);
  return "Warning: " + file + ": '" + suffix + "' looks like a category code, but " + why +
         "; the file is a page of its own.";
}

}  // namespace

std::vector<std::string> stray_code_warnings(const ScanResult& pages, const ScanResult& posts,
                                             const CategoryInfo& cat,
                                             const std::set<std::string>& known_codes) {
  std::vector<std::string> out;
  for (const ScanResult* scan : {&pages, &posts})
    for (const ContentRecord& record : scan->records)
      if (std::optional<std::string> suffix = code_like_suffix(record.base, known_codes))
        out.push_back(_stray_code_warning(record.file, *suffix, cat, known_codes));
  return out;
}

std::vector<std::string> strict_warnings(const StrictInputs& in) {
  std::vector<std::string> out;
  if (in.config_problem)
    out.push_back("Warning: could not read config.yml (" + *in.config_problem +
                  "); building without its settings.");
  // A reading with a problem must also carry its path, because the message dereferences both.
  ThemeReading theme = read_theme(in.site_path, in.cfg);
  if (theme.problem)
    out.push_back("Warning: could not read the theme file " + *theme.path + " (" + *theme.problem +
                  "); its asset references were not checked.");
  for (std::string& warning : config_value_warnings(in.cfg)) out.push_back(std::move(warning));
  out.insert(out.end(), in.stray_codes.begin(), in.stray_codes.end());
  return out;
}

void finish_strict_build(const StrictInputs& in, size_t warnings_before) {
  for (const std::string& warning : strict_warnings(in)) print_line(warning, Colour::yellow);
  // The counter runs for the whole process, so the difference is what matters: 2 before and 5 now
  // gives "3 warnings."
  size_t printed = warning_count() - warnings_before;
  if (printed == 0) return;
  throw CommandError{"--strict: the build printed " + std::to_string(printed) +
                     (printed == 1 ? " warning." : " warnings.")};
}

}  // namespace ustel
