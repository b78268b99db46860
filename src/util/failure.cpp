/*
 * Rethrows the exception being handled to sort it by type, so it must run inside a catch block;
 * elsewhere the bare throw ends the process.
 */
#include "util/failure.h"

#include <exception>

namespace ustel {

std::string current_failure_line(std::string* message) {
  std::string text, line;
  try {
    throw;
  } catch (const CommandError& e) {
    text = e.message;
    line = "Error: " + text;
  } catch (const std::exception& e) {
    text = e.what();
    line = "ustel: " + text;
  } catch (...) {
    text = "unexpected failure";
    line = "ustel: " + text;
  }
  if (message) *message = std::move(text);
  return line;
}

}  // namespace ustel
