// libFuzzer target: a Markdown file through the front-matter finder and the
// scan of one file. Any bytes must give a block (or none) inside the text,
// metadata that is always a mapping, a scanned record and the links the
// parser finds, never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "content/frontmatter_block.h"
#include "content/page_links.h"
#include "content/scan.h"
#include "fuzz_input.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view body = text;
  if (auto block = ustel::find_frontmatter_block(text)) {
    // The metadata is a view into the text, before the body.
    if (block->metadata.data() < text.data() ||
        block->metadata.data() + block->metadata.size() > text.data() + text.size() ||
        block->body_start > text.size() ||
        block->metadata.data() + block->metadata.size() > text.data() + block->body_start)
      __builtin_trap();
    if (!ustel::as_mapping(ustel::read_frontmatter_metadata(block->metadata))) __builtin_trap();
    body = text.substr(block->body_start);
  }

  // The links read without the parser are the parser's (of the body, which
  // the scan reads them from: a front matter's "---" is never plain text).
  if (auto plain = ustel::find_plain_text_links("pages/guide/a.md", body))
    if (*plain != ustel::parse_page_links("pages/guide/a.md", body)) __builtin_trap();

  static const std::filesystem::path path = [] {
    std::filesystem::path dir = ustel::fuzz::scratch_dir() / "pages" / "guide";
    std::filesystem::create_directories(dir);
    return dir / "intro.fr.md";
  }();
  ustel::fuzz::write_scratch(path, text);
  ustel::ScannedFile scanned = ustel::scan_file(path, "pages/guide/intro.fr.md", {"fr", "de"});
  if (scanned.record) {
    const ustel::ContentRecord& r = *scanned.record;
    if (r.base != "pages/guide/intro" || r.code != "fr") __builtin_trap();
    if (!ustel::is_valid_utf8(r.body) || ustel::count_code_points(r.body) > 5000) __builtin_trap();
    // Every link kept is one the link check looks at.
    for (const ustel::PageLink& link : r.links)
      if (link.target.empty() ||
          ustel::locate_link(r.file, link).kind == ustel::LinkPlace::Kind::unchecked)
        __builtin_trap();
  }
  if (scanned.refs) {
    if (scanned.refs->refs.empty()) __builtin_trap();
  }
  return 0;
}
