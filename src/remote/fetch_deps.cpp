/*
 * Makes a site's index.html load its CDN files from local copies. The order carries the safety:
 * the site is checked, each dep is fetched and verified, fonts are fetched when online, and
 * index.html is rewritten last. A failure on the way throws CommandError and ends the run, so the
 * page is not pointed at a file that never arrived.
 */
#include "remote/fetch_deps.h"

#include <stdexcept>
#include <system_error>

#include "remote/bunny_fonts.h"
#include "remote/index_patch.h"
#include "site/config.h"
#include "site/display.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Where a dep's installed copy lies in the installed folder.
fs::path _installed_copy(const fs::path& installed, const CdnDep& dep) {
  // Only the file name of rel_dest counts: "a/b/x.js" is looked up as "x.js" directly in the
  // installed folder, so two deps with the same file name would share one copy.
  return installed / fs::path(dep.rel_dest).filename();
}

// The bytes of one dep: downloaded, or read from the installed folder.
std::string _dep_bytes(const CdnDep& dep, const RemoteSettings& settings,
                       const std::optional<fs::path>& installed) {
  if (!installed) return _http_get(dep.cdn_url, settings);
  std::optional<std::string> bytes = read_file_bytes(_installed_copy(*installed, dep));
  if (!bytes)
    throw std::runtime_error(
        "not found or not readable; reinstall ustel, or run fetch-deps without --offline");
  return std::move(*bytes);
}

// Downloads or reads one file, checks it against its digest, and only then
// writes it: a failed or tampered copy leaves an older one as it was.
void _copy_dep(const fs::path& site_path, const CdnDep& dep, const RemoteSettings& settings,
               const std::optional<fs::path>& installed) {
  std::string why;
  try {
    std::string body = _dep_bytes(dep, settings, installed);
    std::string got = sri_sha384(body);
    // Compared as whole strings, so dep.integrity must hold one digest in exactly the form
    // sri_sha384 returns.
    if (got != dep.integrity) {
      why = "integrity check failed: expected " + dep.integrity + ", got " + got;
    } else {
      write_file_atomic(site_path / dep.rel_dest, body);
      return;
    }
  } catch (const HttpError& e) {
    // HttpError does not derive from std::exception, so the handler below would not catch it.
    why = e.description;
  } catch (const std::exception& e) {
    why = e.what();
  }
  // Reached only on failure, since success returns inside the try.
  if (installed)
    throw CommandError{"Failed to copy " + _installed_copy(*installed, dep).string() + ": " + why};
  throw CommandError{download_failure(dep.cdn_url, why)};
}

}  // namespace

void fetch_deps_for_site(const fs::path& site_path, const RemoteSettings& settings,
                         const std::vector<CdnDep>& deps,
                         const std::optional<fs::path>& installed) {
  std::error_code ec;
  // With ec passed, a file system error counts as "not there" instead of throwing.
  if (!fs::is_regular_file(site_path / "index.html", ec))
    throw CommandError{"No index.html found at " + site_path.string()};
  if (installed && !fs::is_directory(*installed, ec))
    throw CommandError{"Installed copies not found: " + installed->string() +
                       " is missing. Reinstall ustel, or run fetch-deps without --offline."};

  if (installed)
    print_line("Copying dependencies for " + site_path.string() + " from " + installed->string() +
               " ...");
  else
    print_line("Fetching dependencies for " + site_path.string() + " ...");

  fs::path vendors = site_path / VENDORS_DIR;
  fs::create_directories(vendors, ec);
  // An existing folder is no error, so ec is tested, not the returned bool.
  if (ec) throw CommandError{"Cannot create " + vendors.string() + ": " + ec.message()};

  // The first failure stops the loop; files already written stay and a new run replaces them.
  for (const CdnDep& dep : deps) {
    print_line("  " + dep.rel_dest);
    _copy_dep(site_path, dep, settings, installed);
  }

  if (installed) {
    // Web fonts come from the fonts service alone; their links stay.
    _patch_index_html(site_path, {}, deps, RemoteFonts::one_line);
    print_line("Done. Site is ready for offline use.", Colour::green);
    return;
  }

  std::vector<std::string> local_font_css;
  Value cfg = read_config(site_path);
  const Value* theme = find_member(cfg, "theme");
  // Without a theme the list stays empty, and the patch then leaves font links alone while still
  // rewriting the deps.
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
