// Rewriting a site's index.html to load local copies instead of CDN files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/cdn_deps.h"

namespace ustel {

struct IndexPatch {
  std::string html;                       // the rewritten document
  std::vector<std::string> remote;        // script src / stylesheet href still on the network
  std::vector<std::string> unlinked_css;  // font stylesheets with no place to go (no </head>)
};

// The rewrite, on the document's bytes; everything it does not name stays
// byte for byte, and patching the result again changes nothing.
// - A <script src> or <link href> naming a dep's cdn_url gets its rel_dest,
//   and loses its integrity and crossorigin attributes (the copy was checked
//   when it was downloaded, and a local file needs no CORS).
// - Any other mention of a cdn_url (an import in an inline module, an import
//   map) becomes "./" + rel_dest, which is also a valid module specifier.
// - When local_font_css is not empty: every <link> to the fonts host
//   (stylesheets, preconnect and dns-prefetch hints) is removed, and one
//   stylesheet link per local stylesheet not yet linked takes the place of
//   the first removed stylesheet link, else goes before </head>. When it is
//   empty, links to the fonts host are left alone (and reported).
// Comments are left alone.
IndexPatch patch_index_text(std::string_view html, const std::vector<CdnDep>& deps,
                            const std::vector<std::string>& local_font_css);

// Where the last </body> end tag starts, as the HTML tokenizer reads the
// document (not inside a comment, a script's text or an unfinished tag).
std::optional<size_t> last_body_end_tag(std::string_view html);

// How the warnings name stylesheets still loaded from the fonts host: one
// warning each, or, when the fonts were left to the network on purpose (an
// offline copy has none), one line for them all.
enum class RemoteFonts { each, one_line };

// Reads index.html, patches it, writes it back atomically when it changed,
// and prints a warning for every script or stylesheet still loaded from the
// network. Throws CommandError when the file cannot be read or written.
void _patch_index_html(const std::filesystem::path& site_path,
                       const std::vector<std::string>& local_font_css,
                       const std::vector<CdnDep>& deps = CDN_DEPS,
                       RemoteFonts fonts = RemoteFonts::each);

}  // namespace ustel
