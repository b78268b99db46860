// The HTTP side of `ustel serve`: the site folder as a static host publishes
// it, plus live reload under the reserved prefix /__ustel__/.
#pragma once

#include <filesystem>
#include <string>

namespace ustel {

struct PreviewServer;

struct ListeningServer {
  PreviewServer* server = nullptr;  // never freed: it serves until the process ends
  int port = 0;                     // the port actually listened on
};

// Listens on host:port (port 0: any free port) and serves `site_root` from
// background threads until the process ends. A taken port is replaced by a
// free one (compare `port`). Throws CommandError when the host cannot be
// listened on at all.
ListeningServer start_preview_server(const std::filesystem::path& site_root,
                                     const std::string& host, int port);

// Tells every open page that rebuild `number` succeeded (they reload).
void announce_rebuild(PreviewServer& server, long number);
// Tells every open page, and every page that connects until the next good
// rebuild, that a rebuild failed with `message`.
void announce_failure(PreviewServer& server, const std::string& message);

}  // namespace ustel
