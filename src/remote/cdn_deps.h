// The external scripts and stylesheets a site's index.html loads from public
// CDNs, and how their downloads are checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/https.h"

namespace ustel {

struct CdnDep {
  std::string cdn_url;    // https URL of the file, exact version pinned
  std::string rel_dest;   // site-relative path of the local copy
  std::string integrity;  // "sha384-" + base64 of the file's SHA-384 digest
};

// Where every local copy goes; the command creates this folder first.
inline constexpr const char* VENDORS_DIR = "assets/required/vendors";

// The libraries of the site's browser app, in the order it loads them.
// The digests come from the npm package tarballs (scripts/cdn-digests.sh).
extern const std::vector<CdnDep> CDN_DEPS;

// The Subresource Integrity form of the SHA-384 digest of `bytes`.
std::string sri_sha384(std::string_view bytes);

// GET of one external file with the tool's user agent and time-outs; throws
// HttpError on any failure.
std::string _http_get(const std::string& url, const RemoteSettings& settings);

// "Failed to download {url}: {why}", the one message of every failed copy.
std::string download_failure(const std::string& url, const std::string& why);

}  // namespace ustel
