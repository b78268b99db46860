// `ustel __complete names`: what the shell completions offer where a command
// takes NAME. Runs on every Tab press, so it only reads the registry file:
// no lock, no backup, no request, and silence when anything is amiss.
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/registry.h"
#include "site/json_read.h"
#include "util/console.h"
#include "util/text_file.h"

namespace ustel {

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

}  // namespace

int complete(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "names") return 2;
  for (const std::string& name : _registered_names()) print_line(name);
  return 0;
}

}  // namespace ustel
