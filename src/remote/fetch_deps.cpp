// Placeholder until this module is written.
#include "remote/fetch_deps.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

void fetch_deps_for_site(const std::filesystem::path&, const RemoteSettings&) { throw CommandError{"fetch-deps is not available yet"}; }

}  // namespace ustel
