#include "content/asset_refs.h"

#include <string.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ustel {

namespace {

constexpr std::string_view ASSET_PREFIX = "assets/";

bool _ascii_path_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '/';
}

// Letters and numbers of any script count; combining marks do not.
bool _word_code_point(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// End of the run of path characters starting at `i`.
size_t _path_run_end(std::string_view text, size_t i) {
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!_ascii_path_char(b)) break;
      ++i;
      continue;
    }
    int32_t k = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), k, n, c);  // an invalid sequence gives c < 0 and ends the run
    if (!_word_code_point(c)) break;
    i = static_cast<size_t>(k);
  }
  return i;
}

// The next "assets/" at or after `from`. memmem skips ahead far faster than a
// search that stops at every "a" of ordinary text.
size_t _find_prefix(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit =
      ::memmem(text.data() + from, text.size() - from, ASSET_PREFIX.data(), ASSET_PREFIX.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data())
             : std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> find_asset_reference_views(std::string_view text) {
  std::vector<std::string_view> refs;
  size_t from = 0;
  for (size_t at = _find_prefix(text, from); at != std::string_view::npos;
       at = _find_prefix(text, from)) {
    size_t end = _path_run_end(text, at + ASSET_PREFIX.size());
    if (end == at + ASSET_PREFIX.size()) {
      from = at + 1;  // "assets/" alone is no reference
      continue;
    }
    refs.push_back(text.substr(at, end - at));
    from = end;
  }
  return refs;
}

std::vector<std::string> find_asset_references(std::string_view text) {
  std::vector<std::string_view> views = find_asset_reference_views(text);
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace ustel
