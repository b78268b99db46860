// All output to the user goes through here: one line at a time, flushed at
// once, coloured on a terminal and stripped of escape sequences elsewhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

enum class Colour { red = 31, green = 32, yellow = 33, cyan = 36 };

// ESC "[" number "m" + text + ESC "[0m".
std::string coloured(std::string_view text, Colour colour);

// Removes every escape sequence (colour codes and any other ESC sequence).
std::string strip_escapes(std::string_view text);

// Prints text + "\n" on standard output; escape sequences are removed unless
// colour_output(). A text starting with "Warning: " (colour codes aside)
// counts as one warning, however many lines it has.
void print_line(std::string_view text = {});
void print_line(std::string_view text, Colour colour);
// print_line(text, colour) for each text, written in large pieces: a build
// may have thousands of warnings to print at once.
void print_lines(const std::vector<std::string>& texts, Colour colour);
// The same for `count` texts that `text_of(i, out)` writes into `out` one at
// a time, for a caller that holds them in another form.
void print_lines(size_t count, const std::function<void(size_t, std::string&)>& text_of,
                 Colour colour);
// Same without the line break (for prompts).
void print_text(std::string_view text);

// Prints text + "\n" on standard error (errors and "Aborted!").
void print_error_line(std::string_view text);

// Whether standard output is a terminal (decided once per process).
bool stdout_is_terminal();
// Tests can force the decision; NO_COLOR is then ignored.
void set_stdout_is_terminal(bool yes);

// Whether colour codes reach standard output: it is a terminal and NO_COLOR
// is unset or empty.
bool colour_output();

// How many warnings print_line has printed in this process (for --strict).
size_t warning_count();

}  // namespace ustel
