// The online notice shown after the version line.
#pragma once

#include <string>
#include <string_view>

#include "remote/https.h"

namespace ustel {

// Keeps SGR colour sequences, line breaks and tabs; drops every other control
// character and escape sequence.
std::string sanitize_notice(std::string_view text);

// Fetches and prints the notice, or the fixed sentence on any failure.
void print_online_notice(const RemoteSettings& settings);

}  // namespace ustel
