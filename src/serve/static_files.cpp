/*
 * Maps a request path to a file below a root folder, checking twice: first the path as text, then
 * the location it reaches on disk once links are resolved. Both passes apply the same rule for
 * hidden names, so neither a requested name nor a link's target can bring one in. The stat data
 * collected on the way is what the validator is built from, and the matcher compares such a
 * validator with a request header. Nothing is cached or shared between calls.
 */
#include "serve/static_files.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Extension (lower case, without the dot) to media type.
constexpr std::pair<std::string_view, std::string_view> MEDIA_TYPES[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"yml", "application/yaml; charset=utf-8"},
    {"yaml", "application/yaml; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
    {"vtt", "text/vtt; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"wasm", "application/wasm"},
};

// A shared prefix is not enough, the next byte must be a slash: with root "/srv/site",
// "/srv/site-old/a" is outside. Root "/" is handled apart because it already ends in the slash
// that the last test looks for.
bool _inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Whether a site-relative path ("a/b", no leading slash) names something
// hidden: a segment starting with "." outside .well-known at the top.
bool _hidden(std::string_view rel) {
  // Removes 11 of the 12 bytes, leaving the slash, so the loop still checks what follows:
  // ".well-known/.git" becomes "/.git" and is hidden.
  if (rel.substr(0, 12) == ".well-known/" || rel == ".well-known") rel.remove_prefix(11);
  for (size_t at = 0; at < rel.size();) {
    size_t slash = rel.find('/', at);
    if (rel[at] == '.') return true;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

// The path with links resolved, when it exists, lies inside `root` and is
// not hidden there.
StaticTarget _resolve_inside(const fs::path& root, const fs::path& candidate) {
  StaticTarget out;
  char resolved[PATH_MAX];
  // Also fails for a link whose target is missing, which therefore reads as not found.
  if (!::realpath(candidate.c_str(), resolved)) return out;  // not_found
  if (!_inside(resolved, root.native())) {
    out.status = StaticStatus::forbidden;
    return out;
  }
  std::string_view rel(resolved);
  // Only the part below the root is tested for hidden names, so a root that itself lies under a
  // dot folder can still be served.
  rel.remove_prefix(std::min(rel.size(), root.native().size()));
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // Catches a link with a plain name that leads to a hidden file, such as "notes" pointing to
  // ".git/config".
  if (_hidden(rel)) return out;  // not_found
  // The file can vanish after realpath; the status is then still not_found.
  if (::stat(resolved, &out.st) != 0) return out;
  out.file = resolved;
  out.status = StaticStatus::found;
  return out;
}

}  // namespace

StaticTarget resolve_static_path(const fs::path& root, std::string_view url_path) {
  StaticTarget out;
  if (url_path.empty() || url_path.front() != '/' ||
      url_path.find('\0') != std::string_view::npos) {
    out.status = StaticStatus::bad_request;
    return out;
  }
  fs::path candidate = root;
  std::string rel;  // the segments joined by "/"
  size_t at = 1;
  // With "<=", a trailing slash gives one last empty segment, which is dropped below; "/" alone
  // goes through the same way and leaves the root as candidate.
  while (at <= url_path.size()) {
    size_t slash = url_path.find('/', at);
    std::string_view segment =
        url_path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Dot segments are refused, not folded: "/a/../b" is forbidden although it would stay inside.
    if (segment == ".." || segment == ".") {
      out.status = StaticStatus::forbidden;
      return out;
    }
    if (!segment.empty()) {
      candidate /= std::string(segment);
      if (!rel.empty()) rel += '/';
      rel += segment;
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  // The trailing slash is kept because the folder redirect depends on it. An empty `rel` adds
  // none, so "/" and "//" both give "/".
  out.url_path = "/" + rel + (url_path.back() == '/' && !rel.empty() ? "/" : "");
  // Tests the names as requested; a link with a hidden name and a plain target would pass the
  // later test of the resolved path.
  if (_hidden(rel)) return out;  // not_found

  StaticTarget target = _resolve_inside(root, candidate);
  target.url_path = out.url_path;
  if (target.status != StaticStatus::found) return target;
  if (S_ISDIR(target.st.st_mode)) {
    // Without the slash a browser would resolve the page's relative links against the parent
    // folder. The redirect is given before index.html is looked for, so a folder lacking one
    // redirects too.
    if (url_path.back() != '/') {
      target.status = StaticStatus::add_slash;
      target.url_path += '/';
      return target;
    }
    // Resolved afresh because index.html can itself be a link, to which the same limits apply.
    target = _resolve_inside(root, target.file / "index.html");
    target.url_path = out.url_path;
  }
  if (target.status == StaticStatus::found && !S_ISREG(target.st.st_mode)) {
    // Folders without index.html, pipes and devices are not published.
    target.status = StaticStatus::not_found;
  }
  return target;
}

std::string media_type(std::string_view file_name) {
  // Must come before the table, where "json" would give the plain JSON type. This name is matched
  // with its case.
  if (file_name == "manifest.json") return "application/manifest+json; charset=utf-8";
  size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the last extension counts: "a.tar.gz" is looked up as "gz", which the table lacks, and
    // gets the fallback type.
    std::string ext(file_name.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : MEDIA_TYPES)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

// Joins inode, size and modification time in nanoseconds, in hexadecimal: inode 16, size 255 and
// time 1 ns give "10-ff-1" in quotes. Replacing the file by rename normally changes the inode even
// where size and time agree.
std::string entity_tag(const struct stat& st, std::string_view variant) {
  char buf[128];
  long long nanos = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(nanos));
  std::string tag(buf);
  // The closing quote is added last so that the variant falls inside the quotes. It must hold no
  // comma, since etag_matches splits the header at commas.
  if (!variant.empty()) {
    tag += '-';
    tag += variant;
  }
  tag += '"';
  return tag;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  size_t at = 0;
  while (at < if_none_match.size()) {
    size_t comma = if_none_match.find(',', at);
    std::string_view item = if_none_match.substr(
        at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Only the header's item loses the prefix, so `etag` must be passed in its strong form, quotes
    // included.
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);  // weak comparison
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return false;
}

}  // namespace ustel
