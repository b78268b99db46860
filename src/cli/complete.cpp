// `ustel __complete names`: what the shell completions offer where a command
// takes NAME. Runs on every Tab press, so it only reads the registry file:
// no lock, no backup, no request, and silence when anything is amiss.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/registry.h"
#include "site/json_read.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// The registered names, in registry order; none when the file is missing or
// is not a registry. A name holding a line break cannot be given one per
// line, and the empty name cannot be typed as a word: both are left out.
std::vector<std::string> _registered_names() {
  std::vector<std::string> names;
  std::optional<std::string> bytes = read_file_bytes(registry_file());
  if (!bytes) return names;
  std::optional<Value> doc = parse_json(*bytes);
  if (!doc) return names;
  const Registry reg{std::move(*doc), false};
  for (const auto& [key, entry] : registry_sites(reg).items) {
    const std::string* name = as_text(key);
    if (name && !name->empty() && name->find('\n') == std::string::npos) names.push_back(*name);
  }
  return names;
}

// The folders `new` may put a file in that complete `prefix`: the two
// content folders, then the real subfolders below them, each with its "/".
std::vector<std::string> _content_folders(const std::string& name, const std::string& path,
                                          const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path site;
  try {
    site = resolve_site_path(name, path);
  } catch (const CommandError&) {
    return out;
  }
  size_t slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    for (const char* folder : {"pages/", "posts/"})
      if (std::string_view(folder).starts_with(prefix)) out.push_back(folder);
    return out;
  }
  std::string folder = prefix.substr(0, slash + 1);
  if (!(folder.starts_with("pages/") || folder.starts_with("posts/")) ||
      folder.find("/../") != std::string::npos || folder.find("/./") != std::string::npos)
    return out;
  std::string start = prefix.substr(slash + 1);
  for (fs::directory_iterator it(site / folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry.starts_with(start) && entry.find('\n') == std::string::npos &&
        it->is_directory(ec) && !it->is_symlink(ec))
      out.push_back(folder + entry + "/");
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int complete(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "names") {
    for (const std::string& name : _registered_names()) print_line(name);
    return 0;
  }
  if (args.size() == 4 && args[0] == "folders") {
    for (const std::string& folder : _content_folders(args[1], args[2], args[3]))
      print_line(folder);
    return 0;
  }
  return 2;
}

}  // namespace ustel
