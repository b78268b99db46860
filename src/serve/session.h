// The preview session of `ustel serve`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ustel {

struct ServeSettings {
  std::filesystem::path site;
  std::string host;
  int port = 0;                            // 0: any free port
  std::vector<std::string> allowed_hosts;  // host names answered besides the local ones
  bool strict = false;
  bool poll = false;  // look for changes every half second instead of using inotify
};

// Builds the site, serves it on host:port and rebuilds it on every change
// until stopped; then ends the process.
[[noreturn]] void serve_site(const ServeSettings& settings);

}  // namespace ustel
