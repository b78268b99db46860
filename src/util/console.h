// All output to the user goes through here: one line at a time, flushed at
// once, coloured on a terminal and stripped of escape sequences elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace ustel {

enum class Colour { red = 31, green = 32, yellow = 33, cyan = 36 };

// ESC "[" number "m" + text + ESC "[0m".
std::string coloured(std::string_view text, Colour colour);

// Removes every escape sequence (colour codes and any other ESC sequence).
std::string strip_escapes(std::string_view text);

// Prints text + "\n" on standard output; escape sequences are removed when
// standard output is not a terminal.
void print_line(std::string_view text = {});
void print_line(std::string_view text, Colour colour);
// Same without the line break (for prompts).
void print_text(std::string_view text);

// Prints text + "\n" on standard error (errors and "Aborted!").
void print_error_line(std::string_view text);

// Whether standard output is a terminal (decided once per process).
bool stdout_is_terminal();
// Tests can force the decision.
void set_stdout_is_terminal(bool yes);

}  // namespace ustel
