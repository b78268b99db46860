// A problem the user must fix: raised where it is found, rendered once by the
// command line as "Error: {message}" with exit status 1.
#pragma once

#include <string>

namespace ustel {

struct CommandError {
  std::string message;
};

// For a catch block: the failure in flight as the command line reports it,
// "Error: {message}" for a CommandError and "ustel: {what}" for any other;
// `message`, when given, receives the bare text.
std::string current_failure_line(std::string* message = nullptr);

}  // namespace ustel
