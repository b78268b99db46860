#include "content/frontmatter.h"

#include <algorithm>

#include "content/frontmatter_block.h"
#include "site/display.h"
#include "site/yaml_reader.h"
#include "util/text_file.h"

namespace ustel {

namespace {

constexpr std::string_view FENCE = "---";

// End of the whitespace run starting at `i`, and the position just after its
// last line feed (npos when the run holds none).
struct WhitespaceRun {
  size_t end;
  size_t after_last_line_feed;
};

WhitespaceRun _whitespace_run(std::string_view text, size_t i) {
  WhitespaceRun run{i, std::string_view::npos};
  while (run.end < text.size()) {
    size_t n = whitespace_length(text, run.end);
    if (n == 0) break;
    if (text[run.end] == '\n') run.after_last_line_feed = run.end + 1;
    run.end += n;
  }
  return run;
}

// A closing fence whose line feed stands at `p`: "\n---" followed by
// whitespace holding a line feed. Returns where the body starts, or npos.
size_t _closing_fence_at(std::string_view text, size_t p) {
  if (p >= text.size() || text[p] != '\n' || text.substr(p + 1, 3) != FENCE)
    return std::string_view::npos;
  return _whitespace_run(text, p + 4).after_last_line_feed;
}

}  // namespace

size_t whitespace_length(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned c = b(i);
  if (c < 0x80) return ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) ? 1 : 0;
  if (c == 0xC2) return (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
  if (c == 0xE1) return (b(i + 1) == 0x9A && b(i + 2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    unsigned c1 = b(i + 1), c2 = b(i + 2);
    if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80)
      return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (c == 0xE3) return (b(i + 1) == 0x80 && b(i + 2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::optional<FrontMatterBlock> find_frontmatter_block(std::string_view text) {
  if (text.substr(0, 3) != FENCE) return std::nullopt;

  // The possible starts of the metadata: just after each line feed of the
  // whitespace that follows the opening fence, tried from the last. A line
  // feed is never part of a longer character, so the bytes of the run can be
  // searched for them directly.
  const size_t run_end = _whitespace_run(text, 3).end;
  size_t last = std::string_view::npos;
  for (size_t i = 3; i < run_end; ++i)
    if (text[i] == '\n') last = i + 1;
  if (last == std::string_view::npos) return std::nullopt;

  // From the last start, the closing fence is the first one at or after it.
  for (size_t p = text.find("\n---", last); p != std::string_view::npos;
       p = text.find("\n---", p + 1)) {
    size_t body = _closing_fence_at(text, p);
    if (body != std::string_view::npos) return FrontMatterBlock{text.substr(last, p - last), body};
  }
  // An earlier start can only add closing fences whose line feed lies inside
  // the opening whitespace, before the next start; everything from there on
  // has failed already.
  for (size_t next = last, i = last - 1; i-- > 3;) {
    if (text[i] != '\n') continue;
    const size_t start = i + 1;
    for (size_t p = start; p < next; ++p) {
      size_t body = _closing_fence_at(text, p);
      if (body != std::string_view::npos)
        return FrontMatterBlock{text.substr(start, p - start), body};
    }
    next = start;
  }
  return std::nullopt;
}

namespace {

// Parse failures, empty documents and sequences or scalars: the scan reads
// fields by key, so all of these count as no metadata.
FrontMatterReading _read_metadata(std::string_view yaml_text, size_t first_line) {
  YamlResult parsed = read_yaml(yaml_text, first_line);
  if (const YamlError* error = std::get_if<YamlError>(&parsed))
    return {Value(Mapping{}), error->description};
  Value& value = std::get<Value>(parsed);
  if (as_mapping(value)) return {std::move(value), std::nullopt};
  return {Value(Mapping{}), not_a_mapping_problem(value)};
}

}  // namespace

Value read_frontmatter_metadata(std::string_view yaml_text) {
  return _read_metadata(yaml_text, 1).metadata;
}

FrontMatterReading read_block_metadata(std::string_view text, const FrontMatterBlock& block) {
  auto start = static_cast<size_t>(block.metadata.data() - text.data());
  size_t first_line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + start, '\n'));
  return _read_metadata(block.metadata, first_line);
}

FrontMatter split_frontmatter(std::string_view text) {
  std::optional<FrontMatterBlock> block = find_frontmatter_block(text);
  if (!block) return {Value(Mapping{}), std::string(text)};
  return {read_frontmatter_metadata(block->metadata), std::string(text.substr(block->body_start))};
}

FrontMatter parse_frontmatter(const std::filesystem::path& filepath) {
  std::optional<std::string> text = read_text_file(filepath);
  if (!text) return {Value(Mapping{}), std::string()};
  return split_frontmatter(*text);
}

}  // namespace ustel
