// Serving a folder as a static web host publishes it: which file a request
// path names (never one outside the folder), its media type and its
// validator for conditional requests. Knows nothing of HTTP libraries.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ustel {

enum class StaticStatus {
  found,      // `file` is a regular file inside the folder
  add_slash,  // a folder named without its trailing "/": redirect
  forbidden,  // the path tries to leave the folder
  not_found,
  bad_request,  // not an absolute path, or holds a NUL byte
};

struct StaticTarget {
  StaticStatus status = StaticStatus::not_found;
  // The request path with empty segments dropped ("//a//b/" is "/a/b/"):
  // what a redirect names, never a "//" that a browser would take for
  // another host.
  std::string url_path;
  std::filesystem::path file;  // resolved, links followed
  struct stat st {};           // of `file`
};

// `root` must be absolute with links resolved. `url_path` is the request
// path after percent-decoding; any ".." or "." segment is refused, and so is
// every path that, links followed, ends outside `root`. Hidden files and
// folders (a segment starting with ".", such as .git/ or .env, before or
// after links are followed) are not found, except under /.well-known/.
// Folders give their index.html, never a listing.
StaticTarget resolve_static_path(const std::filesystem::path& root, std::string_view url_path);

// Media type by file name (extension, case-insensitive), with a charset for text.
std::string media_type(std::string_view file_name);

// A strong validator for the file as it stands; `variant` tells apart
// different bodies served for the same file.
std::string entity_tag(const struct stat& st, std::string_view variant = {});

// Whether an If-None-Match header value names `etag` (or is "*").
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace ustel
