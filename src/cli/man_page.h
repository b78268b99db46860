// The manual page ustel.1, made from the same command table as --help so the
// two cannot drift apart.
#pragma once

#include <string>

namespace ustel {

// The whole page in man(7) markup.
std::string man_page();

}  // namespace ustel
