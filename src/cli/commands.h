// Command handlers, one per command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "remote/https.h"

namespace ustel {

// With `strict`, a build that printed any warning ends with their count and
// exit status 1.
void build(const std::string& name, const std::string& path_override, bool strict = false);
// A folder without a site is set up from the starter template: copied from
// `offline_template` (the installed one) when given, else downloaded.
void register_site(const std::string& name, const std::optional<std::string>& path,
                   const RemoteSettings& settings,
                   const std::optional<std::filesystem::path>& offline_template = std::nullopt);
// With `assume_yes`, the confirmation is not asked.
void delete_site(const std::string& name, bool assume_yes = false);
void view(const std::string& name);

struct ServeOptions {
  std::string name;
  std::string path_override;
  std::string host = "127.0.0.1";
  std::string port = "8000";               // a number from 0 to 65535 (checked by the parser)
  std::vector<std::string> allowed_hosts;  // further Host names to answer
  bool strict = false;
  bool poll = false;
};
// Builds the site, serves it on host:port and rebuilds it on every change
// until interrupted.
void serve(const ServeOptions& options);
// Creates FILE (site-relative, a Markdown file below pages/ or posts/) with
// a front matter to fill in, and its folders; never replaces a file.
// Prints the new file's path.
void new_page(const std::string& name, const std::string& path_override, const std::string& file);
// With `offline`, the files come from the copies installed with the tool
// and the web fonts are left as they are.
void fetch_deps(const std::string& name, const std::string& path_override,
                const RemoteSettings& settings, bool offline = false);

// The hidden command behind the shell completions: `ustel __complete names`
// prints the registered site names, one a line. It never writes a file or
// makes a request, and prints nothing for a missing or unreadable registry.
// `ustel __complete folders NAME PATH PREFIX` prints the folders of the site
// that NAME or PATH (either may be empty) selects, as `new` takes them:
// "pages/" and "posts/", then the subfolders that start with PREFIX, each
// ending in "/".
// Returns the exit status (2 for anything else).
int complete(const std::vector<std::string>& args);

}  // namespace ustel
