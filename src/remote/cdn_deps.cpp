#include "remote/cdn_deps.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "site/version.h"

namespace ustel {

// Versions are pinned exactly: a floating version would change the bytes
// behind a URL and break the digest. Each file is one that exists verbatim in
// the npm package, so jsDelivr serves it unchanged. Destinations lie directly
// in VENDORS_DIR, the one folder the command creates.
const std::vector<CdnDep> CDN_DEPS = {
    // Markdown to HTML.
    {"https://cdn.jsdelivr.net/npm/marked@18.4.1/lib/marked.umd.js",
     "assets/required/vendors/marked.umd.js",
     "sha384-SJ+I3dJg+sJEce9OVHQmvC9rdBsK1s2PWpTgyRszuNqNkiAqsN0HivO/4vjD7EE9"},
    // Sanitises the HTML that Markdown produces before it reaches the page.
    {"https://cdn.jsdelivr.net/npm/dompurify@3.5.1/dist/purify.min.js",
     "assets/required/vendors/purify.min.js",
     "sha384-0wW2WsM7JTc/TTsxe+kNSzU+dvZH64ADzDeTAofsegjyZ0zHFqR13c2PNlRYidAV"},
    // Reads config.yml, nav.yml and the theme file in the browser.
    {"https://cdn.jsdelivr.net/npm/js-yaml@4.1.1/dist/js-yaml.min.js",
     "assets/required/vendors/js-yaml.min.js",
     "sha384-ZeqCzuWczURac3RacSufGD7oSbzeaX7xxnnOr3PTcYTLx4Av0qBj0kBq7AeCtHLA"},
    // Syntax highlighting of code blocks, with a light and a dark style.
    {"https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/highlight.min.js",
     "assets/required/vendors/highlight.min.js",
     "sha384-wjfDDhOPPdjtva8vWBhWeVprSpmxisEu5aYT3q1JyACqXpdKpo3PWZTMVq24MBix"},
    {"https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/styles/github.min.css",
     "assets/required/vendors/highlight-github.min.css",
     "sha384-eFTL69TLRZTkNfYZOLM+G04821K1qZao/4QLJbet1pP4tcF+fdXq/9CdqAbWRl/L"},
    {"https://cdn.jsdelivr.net/npm/@highlightjs/cdn-assets@11.12.0/styles/github-dark.min.css",
     "assets/required/vendors/highlight-github-dark.min.css",
     "sha384-wH75j6z1lH97ZOpMOInqhgKzFkAInZPPSPlZpYKYTOqsaizPvhQZmAtLcPKXpLyH"},
    // Fuzzy search over search.json. 7.1.0 is the last release with a
    // browser build that loads as a classic script.
    {"https://cdn.jsdelivr.net/npm/fuse.js@7.1.0/dist/fuse.min.js",
     "assets/required/vendors/fuse.min.js",
     "sha384-P/y/5cwqUn6MDvJ9lCHJSaAi2EoH3JSeEdyaORsQMPgbpvA+NvvUqik7XH2YGBjb"},
};

std::string sri_sha384(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha384(), nullptr) != 1)
    throw std::runtime_error("SHA-384 digest failed");
  // Base64 of n bytes takes 4 * ceil(n / 3) characters plus the final NUL.
  std::string b64(4 * ((digest_len + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, digest_len);
  b64.resize(static_cast<size_t>(written));
  return "sha384-" + b64;
}

std::string _http_get(const std::string& url, const RemoteSettings& settings) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string("ustel/") + CLI_VERSION}};
  request.connect_timeout_seconds = 15;
  request.read_timeout_seconds = 15;
  return https_get(request, settings);
}

std::string download_failure(const std::string& url, const std::string& why) {
  return "Failed to download " + url + ": " + why;
}

}  // namespace ustel
