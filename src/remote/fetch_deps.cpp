#include "remote/fetch_deps.h"

#include <system_error>

#include "remote/bunny_fonts.h"
#include "remote/index_patch.h"
#include "site/config.h"
#include "site/display.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Downloads one file, checks it against its digest, and only then writes it:
// a failed or tampered download leaves an older copy as it was.
void _copy_dep(const fs::path& site_path, const CdnDep& dep, const RemoteSettings& settings) {
  std::string why;
  try {
    std::string body = _http_get(dep.cdn_url, settings);
    std::string got = sri_sha384(body);
    if (got != dep.integrity) {
      why = "integrity check failed: expected " + dep.integrity + ", got " + got;
    } else {
      write_file_atomic(site_path / dep.rel_dest, body);
      return;
    }
  } catch (const HttpError& e) {
    why = e.description;
  } catch (const std::exception& e) {
    why = e.what();
  }
  throw CommandError{download_failure(dep.cdn_url, why)};
}

}  // namespace

void fetch_deps_for_site(const fs::path& site_path, const RemoteSettings& settings,
                         const std::vector<CdnDep>& deps) {
  std::error_code ec;
  if (!fs::is_regular_file(site_path / "index.html", ec))
    throw CommandError{"No index.html found at " + site_path.string()};

  print_line("Fetching dependencies for " + site_path.string() + " ...");

  fs::path vendors = site_path / VENDORS_DIR;
  fs::create_directories(vendors, ec);
  if (ec) throw CommandError{"Cannot create " + vendors.string() + ": " + ec.message()};

  for (const CdnDep& dep : deps) {
    print_line("  " + dep.rel_dest);
    _copy_dep(site_path, dep, settings);
  }

  std::vector<std::string> local_font_css;
  Value cfg = read_config(site_path);
  const Value* theme = find_member(cfg, "theme");
  if (is_set(theme)) {
    if (const std::string* path = as_text(*theme))
      local_font_css = _fetch_bunny_fonts(site_path, *path, settings);
    else
      print_line(
          "Warning: theme is not a file path (" + display_text(*theme) + "); no fonts fetched.",
          Colour::yellow);
  }

  _patch_index_html(site_path, local_font_css, deps);

  print_line("Done. Site is ready for offline use.", Colour::green);
}

}  // namespace ustel
