// HTTP/1.1 request heads and byte ranges, read from bytes with bounds on
// everything a client controls. Knows nothing of sockets or of sites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

struct HttpHeader {
  std::string name;   // as sent
  std::string value;  // without surrounding blanks
};

struct ServerRequest {
  std::string method;
  std::string target;     // as sent: path, then any "?query"
  int minor_version = 1;  // HTTP/1.minor_version
  std::vector<HttpHeader> headers;
};

enum class HeadScan {
  incomplete,  // no end of head yet, within the bounds
  complete,    // `length` bytes hold the head, blank line included
  too_large,   // more bytes or more lines than allowed before the end
};

struct HeadEnd {
  HeadScan scan = HeadScan::incomplete;
  size_t length = 0;
};

// Where the request head at the start of `buffered` ends. Line breaks are
// "\r\n" or "\n"; empty lines before the request line are skipped (and
// counted in `length`).
HeadEnd find_request_head(std::string_view buffered, size_t max_bytes, size_t max_lines);

// The request line and header fields; nullopt for anything malformed (a
// bad request line, a field without a name or colon, a folded line, a
// version other than HTTP/1.x).
std::optional<ServerRequest> parse_request_head(std::string_view head);

// The value of the one field named `name` (case-insensitive); nullptr when
// absent. `count` tells how many such fields there are.
const std::string* header_value(const ServerRequest& request, std::string_view name);
size_t header_count(const ServerRequest& request, std::string_view name);

// The request path, percent-decoded, without its query; nullopt when a
// percent sign is not followed by two hexadecimal digits.
std::optional<std::string> decoded_path(std::string_view target);

// The standard reason phrase of a status code; "" for a code without one
// here. Spoken by the preview server and used by the client for servers
// that send none (HTTP/2 has no reason phrase).
const char* http_reason_phrase(long status);

// `path` with every byte that may not stand in a URL path percent-encoded.
std::string encoded_path(std::string_view path);

enum class RangeKind {
  whole,          // no usable Range: send everything
  part,           // send [first, first + length)
  unsatisfiable,  // 416
};

struct RangeChoice {
  RangeKind kind = RangeKind::whole;
  uint64_t first = 0;
  uint64_t length = 0;
};

// What to send for a Range header value over a body of `size` bytes. A value
// that does not parse, or a unit other than bytes, asks for everything. One
// satisfiable range gives that part, clipped to the body; several ranges give
// the whole body when any of them is satisfiable (a multipart answer could be
// many times larger than the file); none satisfiable gives unsatisfiable.
RangeChoice choose_range(std::string_view range, uint64_t size);

}  // namespace ustel
