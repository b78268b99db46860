// The links and images of a page's Markdown text that may point inside the
// site, and where such a target lies in the site folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

// A link ("[text](target)", reference-style or not) or an image.
struct PageLink {
  std::string target;  // as the renderer reads it: escapes and character references resolved
  bool image = false;

  bool operator==(const PageLink&) const = default;
};

// The links and images of the Markdown `body` of the site-relative file
// `from` that the link check looks at, in text order, each (target, kind)
// once. The text is parsed as CommonMark with GitHub's tables, so code spans
// and blocks, HTML blocks, escapes and reference definitions count as they
// do for the renderer; a link inside an image's text is no link. Left out:
// targets with a scheme (https:, mailto:, ...), "//host...", "/path...",
// those that are only a fragment or a query, and those locate_link leaves
// unchecked (under assets/).
std::vector<PageLink> find_page_links(std::string_view from, std::string_view body);

// The same, with every text parsed by md4c.
std::vector<PageLink> parse_page_links(std::string_view from, std::string_view body);

// The same without md4c, for the texts of a form whose every link is plain to
// see (most pages of large sites: parsing them took most of the link check's
// time); nullopt for any other text, which find_page_links gives to md4c.
// Where it gives links, they are parse_page_links's.
std::optional<std::vector<PageLink>> find_plain_text_links(std::string_view from,
                                                           std::string_view body);

// The ways the shortcut may look over a window of 64 bytes of a text for
// the bytes that could start or change a construct, one bit for each such
// byte (bit i for byte i). The processor decides which one the shortcut
// uses; every way it has must give the bits of looking one byte at a time.
enum class ByteWindowScan { one_by_one, sse2, avx2 };
bool can_scan_byte_window(ByteWindowScan way);
uint64_t special_bytes_of_window(const char* window, ByteWindowScan way);

// Where a link's target lies.
struct LinkPlace {
  enum class Kind {
    unchecked,  // nothing the link check looks at (under assets/, empty)
    outside,    // climbs out of the site folder
    page,       // a Markdown page: `path` ends in ".md"
    file,       // any other file or folder
  };
  Kind kind = Kind::unchecked;
  std::string path;  // site-relative, without "." or ".." components
};

// Where `link`, found in the site-relative file `from`, points. The query
// and fragment are dropped and percent escapes decoded. A link to a
// Markdown file (not an image) is opened by the browser application:
// "pages/..." and "posts/..." and the application's own "#/pages/..." are
// read from the site folder, any other from the folder of `from`. Images
// and links to other files are loaded by the browser from the site folder,
// the address of index.html. What lies under assets/ is left to the asset
// check.
LinkPlace locate_link(std::string_view from, const PageLink& link);

}  // namespace ustel
