#include "build/strict.h"

#include "build/pipeline.h"
#include "site/theme_path.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::vector<std::string> strict_warnings(const BuildState& state) {
  std::vector<std::string> out;
  if (state.config_problem)
    out.push_back("Warning: could not read config.yml (" + *state.config_problem +
                  "); building without its settings.");
  ThemeReading theme = read_theme(state.site_path, state.cfg);
  if (theme.problem)
    out.push_back("Warning: could not read the theme file " + *theme.path + " (" + *theme.problem +
                  "); its asset references were not checked.");
  for (const ScanResult* scan : {&state.pages, &state.posts})
    for (const FrontMatterProblem& p : scan->frontmatter_problems)
      out.push_back("Warning: could not read the front matter of " + p.file + " (" + p.problem +
                    "); the page was built without it.");
  return out;
}

void finish_strict_build(const BuildState& state, size_t warnings_before) {
  for (const std::string& warning : strict_warnings(state)) print_line(warning, Colour::yellow);
  size_t printed = warning_count() - warnings_before;
  if (printed == 0) return;
  throw CommandError{"--strict: the build printed " + std::to_string(printed) +
                     (printed == 1 ? " warning." : " warnings.")};
}

}  // namespace ustel
