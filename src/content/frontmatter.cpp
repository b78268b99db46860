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
    return {Value(Mapping{}), error->description, std::nullopt};
  Value& value = std::get<Value>(parsed);
  if (as_mapping(value)) return {std::move(value), std::nullopt, std::nullopt};
  return {Value(Mapping{}), not_a_mapping_problem(value), std::nullopt};
}

}  // namespace

Value read_frontmatter_metadata(std::string_view yaml_text) {
  return _read_metadata(yaml_text, 1).metadata;
}

FrontMatterReading read_block_metadata(std::string_view text, const FrontMatterBlock& block) {
  auto start = static_cast<size_t>(block.metadata.data() - text.data());
  size_t first_line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + start, '\n'));
  FrontMatterReading reading = _read_metadata(block.metadata, first_line);
  if (reading.problem) {
    if (std::optional<size_t> line = unreadable_draft_line(block.metadata))
      reading.draft_line = first_line + *line;
  }
  return reading;
}

namespace {

// The value text after "draft:" when `line` sets the top-level key draft
// (plain or quoted, at the start of the line), without a trailing comment.
std::optional<std::string_view> _draft_value(std::string_view line) {
  size_t i = 0;
  bool matched = false;
  for (std::string_view key : {"draft", "\"draft\"", "'draft'"}) {
    if (line.substr(0, key.size()) == key) {
      i = key.size();
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return std::nullopt;
  std::string_view value = line.substr(i);
  // A comment starts at a "#" that follows a blank (or starts the value).
  for (size_t k = 0; k < value.size(); ++k) {
    if (value[k] == '#' && (k == 0 || value[k - 1] == ' ' || value[k - 1] == '\t')) {
      value = value.substr(0, k);
      break;
    }
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool _more_indented_line_follows(std::string_view rest) {
  size_t nl = rest.find('\n');
  std::string_view next = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  next = next.substr(0, next.find('\n'));
  size_t text = next.find_first_not_of(" \t");
  return text != std::string_view::npos && text > 0 && next[text] != '#';
}

}  // namespace

std::optional<size_t> unreadable_draft_line(std::string_view yaml_text) {
  size_t number = 0;
  for (size_t at = 0; at <= yaml_text.size(); ++number) {
    size_t nl = yaml_text.find('\n', at);
    std::string_view line =
        yaml_text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (std::optional<std::string_view> value = _draft_value(line)) {
      // An empty value continued on the lines below cannot be told apart
      // from a draft without the rest of the document.
      if (value->empty()) {
        if (_more_indented_line_follows(yaml_text.substr(at))) return number;
      } else {
        YamlResult alone = read_yaml("draft: " + std::string(*value));
        const Value* flag =
            std::holds_alternative<Value>(alone) ? find_member(std::get<Value>(alone), "draft")
                                                 : nullptr;
        if (!flag || is_set(flag)) return number;
      }
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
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
