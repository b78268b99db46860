#include "util/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ustel {

namespace {

std::optional<bool> g_stdout_terminal;
std::optional<bool> g_no_color;
size_t g_warning_count = 0;

// NO_COLOR set to any non-empty value turns colours off even on a terminal
// (https://no-color.org); an empty value does not count.
bool _no_color_requested() {
  if (!g_no_color) {
    const char* value = std::getenv("NO_COLOR");
    g_no_color = value != nullptr && value[0] != '\0';
  }
  return *g_no_color;
}

// A warning is a line (or message of several lines) whose text, colour codes
// aside, begins with "Warning: ".
bool _is_warning(std::string_view text) {
  constexpr std::string_view PREFIX = "Warning: ";
  if (text.starts_with(PREFIX)) return true;
  return !text.empty() && text[0] == '\x1b' && strip_escapes(text).starts_with(PREFIX);
}

// Writes everything or ends the process: a reader that went away (EPIPE)
// ends it quietly with status 1, as does any other failed write.
void write_fd(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

void write_stdout(std::string_view text) {
  if (colour_output()) {
    write_fd(STDOUT_FILENO, text);
  } else {
    write_fd(STDOUT_FILENO, strip_escapes(text));
  }
}

}  // namespace

bool stdout_is_terminal() {
  if (!g_stdout_terminal) g_stdout_terminal = ::isatty(STDOUT_FILENO) == 1;
  return *g_stdout_terminal;
}

void set_stdout_is_terminal(bool yes) {
  g_stdout_terminal = yes;
  g_no_color = false;
}

bool colour_output() { return stdout_is_terminal() && !_no_color_requested(); }

size_t warning_count() { return g_warning_count; }

std::string coloured(std::string_view text, Colour colour) {
  std::string out = "\x1b[" + std::to_string(static_cast<int>(colour)) + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string strip_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out.push_back(s[i++]);
      continue;
    }
    ++i;
    if (i >= s.size()) break;
    char k = s[i];
    if (k == '[') {  // CSI: parameters and intermediates, then one final byte
      ++i;
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
             static_cast<unsigned char>(s[i]) <= 0x3F)
        ++i;
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
             static_cast<unsigned char>(s[i]) <= 0x2F)
        ++i;
      if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x40 &&
          static_cast<unsigned char>(s[i]) <= 0x7E)
        ++i;
    } else if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
      // OSC, DCS and friends: up to BEL or ESC backslash.
      ++i;
      while (i < s.size()) {
        if (s[i] == '\x07') {
          ++i;
          break;
        }
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Two-character sequences (and ESC followed by intermediates).
      while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
             static_cast<unsigned char>(s[i]) <= 0x2F)
        ++i;
      if (i < s.size()) ++i;
    }
  }
  return out;
}

void print_line(std::string_view text) {
  if (_is_warning(text)) ++g_warning_count;
  std::string line(text);
  line.push_back('\n');
  write_stdout(line);
}

void print_line(std::string_view text, Colour colour) { print_line(coloured(text, colour)); }

void print_lines(const std::vector<std::string>& texts, Colour colour) {
  print_lines(
      texts.size(), [&texts](size_t i, std::string& text) { text = texts[i]; }, colour);
}

void print_lines(size_t count, const std::function<void(size_t, std::string&)>& text_of,
                 Colour colour) {
  constexpr size_t PIECE = 1 << 16;
  std::string out;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.clear();
    text_of(i, text);
    std::string line = coloured(text, colour);
    if (_is_warning(line)) ++g_warning_count;
    out += line;
    out += '\n';
    if (out.size() >= PIECE) {
      write_stdout(out);
      out.clear();
    }
  }
  if (!out.empty()) write_stdout(out);
}

void print_text(std::string_view text) { write_stdout(text); }

void print_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_fd(STDERR_FILENO, line);
}

}  // namespace ustel
