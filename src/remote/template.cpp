// Placeholder until this module is written.
#include "remote/template.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::string github_contents_api(const RemoteSettings&) { return {}; }
void download_template(const std::filesystem::path&, const RemoteSettings&) { throw CommandError{"Download failed: not available yet"}; }

}  // namespace ustel
