// `ustel register NAME [PATH]`: names a folder as a site, setting it up from
// the starter template when it holds no site yet.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/registry.h"
#include "remote/template.h"
#include "site/version.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

CommandError _already_registered(const std::string& name) {
  return CommandError{"'" + name + "' is already registered. Use 'ustel delete " + name +
                      "' to remove it first."};
}

fs::path _chosen_folder(const std::optional<std::string>& path) {
  if (path && !path->empty()) return absolute_resolved(*path);
  return fs::current_path();
}

// One folder may carry several names; say so, in registry order, but go on.
void _warn_same_path(const Registry& reg, const fs::path& site_path) {
  for (const auto& [key, entry] : registry_sites(reg).items) {
    const Value* stored = find_member(entry, "path");
    const std::string* text = stored ? as_text(*stored) : nullptr;
    // An entry without a usable path cannot point at this folder; it is
    // reported by the commands that need it, not here.
    if (!text) continue;
    if (absolute_resolved(*text) != site_path) continue;
    const std::string* existing = as_text(key);
    print_line("Warning: this path is already registered as '" + (existing ? *existing : "") + "'.",
               Colour::yellow);
  }
}

// Downloads the starter template; a failure names the way without the
// network, which is the likeliest reason for it.
void _download(const fs::path& site_path, const RemoteSettings& settings) {
  try {
    download_template(site_path, settings);
  } catch (CommandError& e) {
    e.message += " (without the network, add --offline to copy the template installed with ustel)";
    throw;
  }
}

// The site's version marker, setting the folder up from the starter template
// first when it holds no marker (no config.yml, or none on its first line):
// copied from `offline_template` when given, else downloaded.
std::string _marker_or_template(const fs::path& site_path, const RemoteSettings& settings,
                                const std::optional<fs::path>& offline_template) {
  if (std::optional<std::string> version = read_site_version(site_path)) return *version;
  print_line("No ustel site found at " + site_path.string() + ".");
  if (offline_template)
    copy_template(*offline_template, site_path);
  else
    _download(site_path, settings);
  if (std::optional<std::string> version = read_site_version(site_path)) return *version;
  throw CommandError{std::string(offline_template ? "Copied" : "Downloaded") +
                     " template but could not read version marker. Please check config.yml."};
}

}  // namespace

void register_site(const std::string& name, const std::optional<std::string>& path,
                   const RemoteSettings& settings,
                   const std::optional<std::filesystem::path>& offline_template) {
  // The registry is JSON text: bytes that are not UTF-8 would be stored as
  // replacement characters, and the stored name or path would then name
  // nothing. Refuse rather than record a registration that cannot work.
  if (!is_valid_utf8(name)) throw CommandError{"Site name is not valid UTF-8: " + name};
  Registry reg = load_registry();
  if (find_registered_site(reg, name)) throw _already_registered(name);

  fs::path site_path = _chosen_folder(path);
  std::error_code ec;
  if (!fs::is_directory(site_path, ec))
    throw CommandError{"Directory not found: " + site_path.string()};

  if (!is_valid_utf8(site_path.string()))
    throw CommandError{"Folder path is not valid UTF-8 and cannot be registered: " +
                       site_path.string()};

  _warn_same_path(reg, site_path);

  std::string version = _marker_or_template(site_path, settings, offline_template);
  check_version_status(version_status(version));

  Mapping entry;
  entry.items.emplace_back(Value("path"), Value(site_path.string()));
  entry.items.emplace_back(Value("version"), Value(version));
  // The download may have taken a while: add the entry to the registry as it
  // is now, unless another process registered the name meanwhile.
  change_registry([&](Registry& now) {
    if (find_registered_site(now, name)) throw _already_registered(name);
    registry_add_site(now, name, Value(std::move(entry)));
  });
  print_line("Registered '" + name + "' \u2192 " + site_path.string(), Colour::green);
}

}  // namespace ustel
