// The project's own repository as GitHub serves it, from the source tree:
// the contents listing of app/ (and of each folder below it) on the API host,
// raw files on the raw-file host, and the version notices of docs/banner/.
// Tests of the first `register` and of `--version` use it, so the starter
// template and the notice that ship are the ones exercised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/tls_server.h"

namespace ustel::test {

// Adds the routes to `server` (before start()). Listings name entries in
// byte order of their names; files are served byte for byte; what does not
// exist is a 404.
void serve_repository(TlsServer& server, const std::filesystem::path& repo_root);

// `ustel register NAME [PATH]` run in-process, since the binary's endpoints
// are fixed when it is built: standard output captured (no colours), status 0,
// or 1 with the "Error: ..." line the command line would print in `err`.
// HOME must already name the registry's home.
RunResult register_in_process(const std::string& name, const std::optional<std::string>& path,
                              const RemoteSettings& settings);

}  // namespace ustel::test
