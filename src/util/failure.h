// A problem the user must fix: raised where it is found, rendered once by the
// command line as "Error: {message}" with exit status 1.
#pragma once

#include <string>

namespace ustel {

struct CommandError {
  std::string message;
};

}  // namespace ustel
