// Placeholder until this module is written.
#include "remote/https.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::string https_get(const HttpRequest&, const RemoteSettings&) { throw HttpError{"HTTPS not available yet"}; }

}  // namespace ustel
