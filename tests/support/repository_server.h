// The project's own repository as GitHub serves it, from the source tree:
// the contents listing of app/ (and of each folder below it) on the API host,
// raw files on the raw-file host, and the version notices of docs/banner/.
// Tests of the first `register` and of `--version` use it, so the starter
// template and the notice that ship are the ones exercised.
#pragma once

#include <filesystem>

#include "support/tls_server.h"

namespace ustel::test {

// Adds the routes to `server` (before start()). Listings name entries in
// byte order of their names; files are served byte for byte; what does not
// exist is a 404.
void serve_repository(TlsServer& server, const std::filesystem::path& repo_root);

}  // namespace ustel::test
