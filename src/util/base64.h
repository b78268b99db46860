// Base64 (standard alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

namespace ustel {

std::string base64_encode(std::string_view bytes);

}  // namespace ustel
