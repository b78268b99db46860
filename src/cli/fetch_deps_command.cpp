/*
 * Resolves the site folder and hands it to fetch_deps_for_site with the CDN list; the installed
 * vendors folder is looked up only when offline.
 */
#include "cli/commands.h"
#include "cli/registry.h"
#include "remote/fetch_deps.h"
#include "site/installed_files.h"

namespace ustel {

void fetch_deps(const std::string& name, const std::string& path_override,
                const RemoteSettings& settings, bool offline) {
  std::optional<std::filesystem::path> installed;
  if (offline) installed = installed_vendors_dir();
  fetch_deps_for_site(resolve_site_path(name, path_override), settings, CDN_DEPS, installed);
}

}  // namespace ustel
