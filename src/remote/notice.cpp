// The notice is text from the network shown on the user's terminal: only
// colour codes and line layout get through, nothing that could move the
// cursor, retitle the window or reach the clipboard.
#include "remote/notice.h"

#include <ctime>

#include "site/version.h"
#include "util/console.h"
#include "util/utf8.h"

namespace ustel {

namespace {

constexpr long _TIMEOUT_SECONDS = 5;
constexpr const char* _NO_NOTICE = "There is no online information defined for this version.";

constexpr char32_t _ESC = 0x1b;
constexpr char32_t _BEL = 0x07;
constexpr char32_t _C1_DCS = 0x90, _C1_SOS = 0x98, _C1_CSI = 0x9b, _C1_ST = 0x9c, _C1_OSC = 0x9d,
                   _C1_PM = 0x9e, _C1_APC = 0x9f;

bool _is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Reads one code point of UTF-8 at `i`; a byte that starts no valid sequence
// is taken alone (as U+FFFD's stand-in, copied unchanged).
struct _Unit {
  char32_t c;
  size_t length;
  bool valid;
};

_Unit _next(std::string_view s, size_t i) {
  for (size_t len : {1, 2, 3, 4}) {
    if (i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      std::u32string cp = decode_utf8(s.substr(i, len));
      if (cp.size() == 1) return {cp[0], len, true};
    }
  }
  return {0xfffd, 1, false};
}

// Skips a control string (OSC, DCS, SOS, PM, APC) whose introducer ends just
// before `i`: up to and including its terminator (ST, or BEL), or to the end.
size_t _skip_control_string(std::string_view s, size_t i) {
  while (i < s.size()) {
    _Unit u = _next(s, i);
    if (u.c == _BEL || u.c == _C1_ST) return i + u.length;
    if (u.c == _ESC && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    i += u.length;
  }
  return i;
}

// Parses a CSI sequence whose introducer ends just before `i`. Returns where
// it ends and whether it is a colour code (parameters of digits and ";" only,
// final "m"). A sequence cut short by another character ends before it.
std::pair<size_t, bool> _skip_csi(std::string_view s, size_t i) {
  size_t start = i;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3f) ++i;
  size_t params_end = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2f) ++i;
  if (i < s.size() && s[i] >= 0x40 && s[i] <= 0x7e) {
    std::string_view params = s.substr(start, params_end - start);
    bool colour = s[i] == 'm' && params_end == i &&
                  params.find_first_not_of("0123456789;") == std::string_view::npos;
    return {i + 1, colour};
  }
  return {i, false};
}

// Python's str.isspace: what str.strip removes.
bool _is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

std::string _strip(std::string_view text) {
  std::u32string cps = decode_utf8(text);
  size_t begin = 0, end = cps.size();
  while (begin < end && _is_space(cps[begin])) ++begin;
  while (end > begin && _is_space(cps[end - 1])) --end;
  return encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string _notice_url(const RemoteSettings& settings) {
  return "https://" + settings.raw_host + "/" + settings.repo_owner + "/" + settings.repo_name +
         "/refs/heads/main/docs/banner/v" + CLI_VERSION +
         ".txt?t=" + std::to_string(std::time(nullptr));
}

}  // namespace

std::string sanitize_notice(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    _Unit u = _next(text, i);
    size_t after = i + u.length;
    if (!u.valid || !_is_control(u.c)) {
      out.append(text.substr(i, u.length));
      i = after;
    } else if (u.c == '\n' || u.c == '\t') {
      out.push_back(static_cast<char>(u.c));
      i = after;
    } else if (u.c == '\r' && after < text.size() && text[after] == '\n') {
      out += "\r\n";  // a lone carriage return could overwrite what is on the line
      i = after + 1;
    } else if (u.c == _ESC && after < text.size()) {
      char kind = text[after];
      if (kind == '[') {
        auto [end, colour] = _skip_csi(text, after + 1);
        if (colour) out.append(text.substr(i, end - i));
        i = end;
      } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        i = _skip_control_string(text, after + 1);
      } else {
        // Other escape sequences: intermediate bytes, then one final byte.
        size_t j = after;
        while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2f) ++j;
        if (j < text.size() && text[j] >= 0x30 && text[j] <= 0x7e) ++j;
        i = j;
      }
    } else if (u.c == _C1_CSI) {
      i = _skip_csi(text, after).first;
    } else if (u.c == _C1_OSC || u.c == _C1_DCS || u.c == _C1_SOS || u.c == _C1_PM ||
               u.c == _C1_APC) {
      i = _skip_control_string(text, after);
    } else {
      i = after;  // any other control character
    }
  }
  return out;
}

void print_online_notice(const RemoteSettings& settings) {
  std::string notice;
  try {
    HttpRequest request{_notice_url(settings),
                        {{"User-Agent", std::string("ustel/") + CLI_VERSION}},
                        _TIMEOUT_SECONDS,
                        _TIMEOUT_SECONDS};
    std::string body = https_get(request, settings);
    if (!is_valid_utf8(body)) {
      print_line(_NO_NOTICE);
      return;
    }
    notice = _strip(sanitize_notice(body));
  } catch (...) {
    // Whatever goes wrong, --version still succeeds.
    print_line(_NO_NOTICE);
    return;
  }
  // A colour left switched on would tint everything the terminal shows next.
  if (notice.find('\x1b') != std::string::npos) notice += "\x1b[0m";
  print_line(notice);
}

}  // namespace ustel
