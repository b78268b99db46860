// The HTTP side of `ustel serve`: the site folder as a static host publishes
// it, plus live reload under the reserved prefix /__ustel__/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/pieced_file.h"

namespace ustel {

struct PreviewServer;

struct ListeningServer {
  PreviewServer* server = nullptr;  // never freed: it serves until the process ends
};

// Serves `site_root` on the listening sockets (see listen_on) from a thread
// of its own until the process ends. Requests are answered only when their
// Host is localhost, a *.localhost name, an IP address or one of
// `allowed_hosts`: other names could be a page's own name made to resolve to
// this machine.
ListeningServer start_preview_server(const std::filesystem::path& site_root,
                                     std::vector<int> listeners,
                                     std::vector<std::string> allowed_hosts);

// Tells every open page that rebuild `number` succeeded (they reload).
void announce_rebuild(PreviewServer& server, long number);
// Tells every open page, and every page that connects until the next good
// rebuild, that a rebuild failed with `message`.
void announce_failure(PreviewServer& server, const std::string& message);

// From now on `url_path` (such as "/search.json") is answered with `bytes`,
// held in memory, instead of the file on disk. A request is answered from
// one version from start to end, whatever is published meanwhile.
void publish_generated(PreviewServer& server, const std::string& url_path,
                       std::shared_ptr<const PiecedFile> bytes);

// Tells the event streams that the files of rebuild `number` are on disk
// (event "written"; pages ignore it, tests and benchmarks wait for it).
void announce_written(PreviewServer& server, long number);

}  // namespace ustel
