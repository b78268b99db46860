// The one HTTPS client of the tool, on libcurl.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ustel {

// Where and how the tool talks to the network. The command line fills it from
// the build settings (remote_settings_from_build()); tests point it at a
// local server.
struct RemoteSettings {
  std::string api_host;    // GitHub REST API host
  std::string raw_host;    // raw-file host
  std::string repo_owner;
  std::string repo_name;
  std::string ca_file;     // PEM file of trusted root certificates
  // libcurl CURLOPT_CONNECT_TO entries ("host:port:connect-host:connect-port"),
  // so tests can serve real host names from loopback with checks left on.
  std::vector<std::string> connect_to;
};

RemoteSettings remote_settings_from_build();

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  long connect_timeout_seconds = 15;
  long read_timeout_seconds = 15;  // per wait for data, never the whole transfer
};

// A failed request: its description is what the user sees.
struct HttpError {
  std::string description;
};

// GET with redirects followed (at most ten), certificates and host names
// verified against settings.ca_file, proxies from the environment. Returns the
// whole body; throws HttpError on any failure, including a final status
// outside 200-299 ("404 Not Found").
std::string https_get(const HttpRequest& request, const RemoteSettings& settings);

}  // namespace ustel
