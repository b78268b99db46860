// Placeholder until this module is written.
#include "remote/notice.h"

#include <stdexcept>

#include "build/pipeline.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {

std::string sanitize_notice(std::string_view text) { return std::string(text); }
void print_online_notice(const RemoteSettings&) { print_line("There is no online information defined for this version."); }

}  // namespace ustel
