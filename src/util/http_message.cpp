/*
 * Finds, parses and answers questions about HTTP request heads, working on plain byte strings
 * without any state between calls. A caller first asks find_request_head whether the buffer holds
 * a whole head, then gives exactly that many bytes to parse_request_head, and looks up fields in
 * the result. The path functions convert between raw and percent-encoded form, and choose_range
 * turns a Range value into one span of the body. Malformed input is reported through the return
 * value, not by an exception.
 */
#include "util/http_message.h"

#include <limits>

namespace ustel {

namespace {

// Folds only ASCII letters, so the result does not depend on the locale; other bytes must match
// exactly.
bool _same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool _is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The string_view ends before the literal's terminating zero, so a NUL byte is not taken for a
  // token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view _trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits only; a value too large for 64 bits saturates.
std::optional<uint64_t> _number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so n * 10 + d cannot wrap around. Once n is MAX, each further
    // digit keeps it there, while a later non-digit still gives nullopt.
    n = n > (MAX - d) / 10 ? MAX : n * 10 + d;
  }
  return n;
}

}  // namespace

// Keeps no position between calls: each call scans again from the start, which max_bytes keeps
// short. For "GET / HTTP/1.1\r\n\r\n" the first line ends at index 15, the blank line at index 17,
// and the length is 18.
HeadEnd find_request_head(std::string_view buffered, size_t max_bytes, size_t max_lines) {
  size_t at = 0;
  // Empty lines before the request line are allowed (a client's stray CRLF).
  while (at < buffered.size() && at < max_bytes) {
    if (buffered[at] == '\n')
      ++at;
    else if (buffered[at] == '\r' && at + 1 < buffered.size() && buffered[at + 1] == '\n')
      at += 2;
    else
      break;
  }
  size_t lines = 0;
  size_t line_start = at;
  size_t limit = std::min(buffered.size(), max_bytes);
  for (size_t i = at; i < limit; ++i) {
    if (buffered[i] != '\n') continue;
    size_t content = i - line_start;
    if (content > 0 && buffered[i - 1] == '\r') --content;
    if (content == 0 && i > at) return {HeadScan::complete, i + 1};
    // The request line counts as a line, the closing blank line does not: with max_lines 100, the
    // 101st line with content is too many.
    if (++lines > max_lines) return {HeadScan::too_large, 0};
    line_start = i + 1;
  }
  // Reached only when no blank line ended within the bound, so a head of exactly max_bytes is
  // still accepted.
  if (buffered.size() >= max_bytes) return {HeadScan::too_large, 0};
  return {HeadScan::incomplete, 0};
}

std::optional<ServerRequest> parse_request_head(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < head.size()) {
    size_t nl = head.find('\n', at);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Drops empty lines only before the request line. One between two fields is kept and fails
    // below for want of a colon.
    if (!line.empty() || !lines.empty()) lines.push_back(line);
    at = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return std::nullopt;

  ServerRequest request;
  std::string_view first = lines[0];
  size_t sp1 = first.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a target with a space in it is refused, not cut short.
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
    return std::nullopt;
  std::string_view method = first.substr(0, sp1);
  std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = first.substr(sp2 + 1);
  if (method.empty() || target.empty()) return std::nullopt;
  for (char c : method)
    if (!_is_token_char(c)) return std::nullopt;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
      version[7] > '9')
    return std::nullopt;
  // The request gets its own copies, so the caller may discard the buffer behind `head`
  // afterwards.
  request.method = method;
  request.target = target;
  request.minor_version = version[7] - '0';

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    // The name is not trimmed: "Host : x" is refused, because the blank before the colon is no
    // token character.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!_is_token_char(c)) return std::nullopt;  // also refuses folded lines
    std::string_view value = _trimmed(line.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
    request.headers.push_back({std::string(name), std::string(value)});
  }
  return request;
}

// With repeated fields this is the first one; where repetition matters, header_count must be asked
// too. The pointer leads into `request` and lasts only as long as its headers stay unchanged.
const std::string* header_value(const ServerRequest& request, std::string_view name) {
  for (const HttpHeader& h : request.headers)
    if (_same_name(h.name, name)) return &h.value;
  return nullptr;
}

size_t header_count(const ServerRequest& request, std::string_view name) {
  size_t n = 0;
  for (const HttpHeader& h : request.headers)
    if (_same_name(h.name, name)) ++n;
  return n;
}

// The result can hold any byte, NUL included, and "%2e%2e%2f" comes out as "../". Checks on path
// segments must therefore look at the result, not at the target.
std::optional<std::string> decoded_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must lie inside the path: "%41" passes with i = 0 and size 3, "%4" fails with
    // size 2.
    if (i + 2 >= path.size()) return std::nullopt;
    int h = _hex(path[i + 1]), l = _hex(path[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

// Never null, so the result can be appended to a string directly.
const char* http_reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Expects a path not yet encoded: a percent sign itself becomes "%25", so encoding twice changes
// the path.
std::string encoded_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7f too: 0xE9
    // becomes "%E9".
    auto u = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

// For a size of 1000, "bytes=500-" gives first 500 and length 500, "bytes=-200" gives first 800
// and length 200, and "bytes=1000-" is unsatisfiable.
RangeChoice choose_range(std::string_view range, uint64_t size) {
  range = _trimmed(range);
  if (range.size() < 6 || !_same_name(range.substr(0, 6), "bytes=")) return {};
  range.remove_prefix(6);
  RangeChoice chosen{RangeKind::unsatisfiable, 0, 0};
  size_t satisfiable = 0, specs = 0;
  size_t at = 0;
  for (;;) {
    size_t comma = range.find(',', at);
    std::string_view spec = _trimmed(
        range.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    at = comma == std::string_view::npos ? range.size() : comma + 1;
    if (!spec.empty()) {  // empty list elements are allowed
      ++specs;
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return {};
      std::optional<uint64_t> first = _number(spec.substr(0, dash));
      std::optional<uint64_t> last = _number(spec.substr(dash + 1));
      if (!first && !last) return {};
      // _number gives nullopt both for a missing number and for a bad one; only a missing one is
      // allowed, so any text here spoils the whole value.
      if (!first && spec.substr(0, dash).size() > 0) return {};
      if (!last && spec.substr(dash + 1).size() > 0) return {};
      RangeChoice part{RangeKind::part, 0, 0};
      bool ok;
      if (!first) {  // the last N bytes
        ok = *last > 0 && size > 0;
        part.length = std::min(*last, size);
        part.first = size - part.length;
      } else {
        if (last && *last < *first) return {};
        ok = *first < size;
        // With size 0, size - 1 wraps around, but `ok` is then false and the length below stays 0.
        uint64_t end = last ? std::min(*last, size - 1) : size - 1;  // inclusive
        part.first = *first;
        part.length = ok ? end - *first + 1 : 0;
      }
      if (ok && ++satisfiable == 1) chosen = part;
    }
    if (comma == std::string_view::npos) break;
  }
  // Exactly one satisfiable range is used even when others were listed: for a size of 1000,
  // "bytes=0-99,5000-" gives the first 100 bytes.
  if (specs == 0 || satisfiable > 1) return {};
  return chosen;
}

}  // namespace ustel
