/*
 * Hands the missing-index warning back as text, while front matter problems are printed at once in
 * yellow, the pages' before the posts'.
 */
#include "build/site_warnings.h"

#include <system_error>

#include "site/installed_files.h"
#include "util/console.h"

namespace ustel {

std::optional<std::string> missing_index_warning(const std::filesystem::path& site_path) {
  std::error_code ec;
  // A failed lookup sets `ec` instead of throwing and counts as absent, so the warning is given.
  if (std::filesystem::exists(site_path / "index.html", ec)) return std::nullopt;
  return "Warning: no index.html: browsers show nothing of this site. Copy the starter "
         "template's into the site folder: " +
         (installed_template_dir() / "index.html").string();
}

void print_frontmatter_warnings(const ScanResult& pages, const ScanResult& posts) {
  for (const ScanResult* scan : {&pages, &posts})
    for (const FrontMatterProblem& p : scan->frontmatter_problems)
      print_line(frontmatter_warning(p), Colour::yellow);
}

}  // namespace ustel
