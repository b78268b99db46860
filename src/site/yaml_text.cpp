#include "site/yaml_text.h"

#include <yaml.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

#include "site/yaml_parser.h"

namespace ustel {

const char* const MISPLACED_TAB =
    "found a tab character outside a quoted scalar, a block scalar's content and a comment";

namespace {

// Length of the UTF-8 character at `i` and its code point, or 0 when the
// bytes there are not UTF-8 (overlong forms and surrogates included).
size_t _decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The first position at or after `i` that is not printable ASCII (space to
// "~", tab, line feed, carriage return), or the end: the bulk of most
// documents, passed 16 bytes at a time.
size_t _skip_printable_ascii(std::string_view s, size_t i) {
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F), delete_char = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8('\t'), line_feed = _mm_set1_epi8('\n'),
                carriage_return = _mm_set1_epi8('\r');
  while (s.size() - i >= 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed compares: bytes from 0x80 up are negative and fail the first.
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(b, below_space), _mm_cmplt_epi8(b, delete_char));
    ok = _mm_or_si128(
        ok, _mm_or_si128(_mm_cmpeq_epi8(b, tab), _mm_or_si128(_mm_cmpeq_epi8(b, line_feed),
                                                              _mm_cmpeq_epi8(b, carriage_return))));
    unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFF;
    if (bad) return i + static_cast<size_t>(__builtin_ctz(bad));
    i += 16;
  }
#endif
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r')) break;
  }
  return i;
}

bool _is_printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the line break at `i` (\n, \r\n, \r, U+0085, U+2028, U+2029),
// or 0.
size_t _break_at(std::string_view s, size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s.substr(i, 2) == "\xC2\x85") return 2;
  if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

// True when the character before `i` is a space, a tab or a line break, or
// `i` starts the text.
bool _after_white(std::string_view s, size_t i) {
  if (i == 0) return true;
  char c = s[i - 1];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
  if (i >= 2 && s.substr(i - 2, 2) == "\xC2\x85") return true;
  return i >= 3 && (s.substr(i - 3, 3) == "\xE2\x80\xA8" || s.substr(i - 3, 3) == "\xE2\x80\xA9");
}

// A stretch of the text covered by one token: tabs may stand in it only
// when `tabs_allowed`, and a "#" in it never opens a comment.
struct Span {
  size_t begin;
  size_t end;
  bool tabs_allowed;
};

// Maps LibYAML's character indices to byte offsets, walking forward.
struct CharCursor {
  std::string_view text;
  size_t chars = 0;
  size_t bytes = 0;
  size_t to_byte(size_t index) {
    if (index < chars) chars = bytes = 0;
    while (chars < index && bytes < text.size()) {
      char32_t cp;
      size_t len = _decode_at(text, bytes, cp);
      bytes += len ? len : 1;
      ++chars;
    }
    return bytes;
  }
};

struct Layout {
  std::vector<Span> spans;  // in text order
  std::optional<TextProblem> problem;
  // Where LibYAML stopped with an error: nothing is known from here on.
  size_t scanned_to = std::string_view::npos;
};

// A block scalar's header ends its indicators with a line break, a space or
// the end; LibYAML also lets a comment follow them directly.
std::optional<TextProblem> _check_block_header(std::string_view text, size_t indicator) {
  size_t i = indicator + 1;
  while (i < text.size() &&
         std::string_view("+-0123456789").find(text[i]) != std::string_view::npos)
    ++i;
  if (i < text.size() && text[i] == '#')
    return TextProblem{
        i, "found a comment right after a block scalar's indicators; put a space before it"};
  return std::nullopt;
}

// The spans of every token that can hold a tab or a "#": scalars, tags,
// anchors, aliases and directives.
Layout _scan_layout(std::string_view text) {
  Layout layout;
  YamlParserLease lease(text);
  if (!lease.parser) return layout;
  yaml_parser_t& parser = *lease.parser;
  CharCursor cursor{text};
  for (bool done = false; !done && !layout.problem;) {
    yaml_token_t token;
    if (!yaml_parser_scan(&parser, &token)) {
      layout.scanned_to = cursor.to_byte(parser.problem_mark.index);
      if (parser.context)
        layout.scanned_to = std::min(layout.scanned_to, cursor.to_byte(parser.context_mark.index));
      break;
    }
    done = token.type == YAML_STREAM_END_TOKEN || token.type == YAML_NO_TOKEN;
    switch (token.type) {
      case YAML_SCALAR_TOKEN: {
        size_t begin = cursor.to_byte(token.start_mark.index);
        size_t end = cursor.to_byte(token.end_mark.index);
        yaml_scalar_style_t style = token.data.scalar.style;
        if (style == YAML_LITERAL_SCALAR_STYLE || style == YAML_FOLDED_SCALAR_STYLE) {
          // The header line (indicators and a comment) is ordinary text; the
          // content starts on the next line. LibYAML itself refuses a tab
          // standing in the content's indentation.
          layout.problem = _check_block_header(text, begin);
          size_t content = begin;
          while (content < end && !_break_at(text, content)) ++content;
          if (content < end) content += _break_at(text, content);
          layout.spans.push_back({content, end, true});
        } else {
          layout.spans.push_back({begin, end, style != YAML_PLAIN_SCALAR_STYLE});
        }
        break;
      }
      case YAML_TAG_TOKEN:
      case YAML_VERSION_DIRECTIVE_TOKEN:
      case YAML_TAG_DIRECTIVE_TOKEN: {
        // These end at white space; LibYAML also lets a "," or a bracket end
        // a tag, which would make "!!str," a tag on an empty scalar, and a
        // "#" end a directive.
        size_t end = cursor.to_byte(token.end_mark.index);
        if (end < text.size() && text[end] != ' ' && text[end] != '\t' && !_break_at(text, end))
          layout.problem =
              TextProblem{end, token.type == YAML_TAG_TOKEN
                                   ? "found a tag not followed by a space or a line end"
                                   : "found a directive not followed by a space or a line end"};
        [[fallthrough]];
      }
      case YAML_ANCHOR_TOKEN:
      case YAML_ALIAS_TOKEN: {
        size_t begin = cursor.to_byte(token.start_mark.index);
        layout.spans.push_back({begin, cursor.to_byte(token.end_mark.index), false});
        break;
      }
      default:
        break;
    }
    yaml_token_delete(&token);
  }
  return layout;
}

// Length of the tab or tab stand-in at `i`, or 0.
size_t _tab_at(std::string_view text, size_t i, std::string_view stand_in) {
  if (text[i] == '\t') return 1;
  return !stand_in.empty() && text.substr(i, stand_in.size()) == stand_in ? stand_in.size() : 0;
}

}  // namespace

std::optional<TextProblem> find_unprintable_character(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size();) {
    i = _skip_printable_ascii(text, i);
    if (i == text.size()) break;
    char32_t cp = 0;
    size_t len = _decode_at(text, i, cp);
    if (!len) return TextProblem{i, "found bytes that are not UTF-8"};
    if (!_is_printable(cp)) {
      std::string code = "U+";
      for (int shift = 12; shift >= 0; shift -= 4) code += HEX[(cp >> shift) & 0xF];
      return TextProblem{i, "found a character that may not stand in a document: " + code};
    }
    i += len;
  }
  return std::nullopt;
}

std::optional<TextProblem> find_layout_problem(std::string_view text,
                                               std::string_view tab_stand_in) {
  bool has_tab = text.find('\t') != std::string_view::npos ||
                 (!tab_stand_in.empty() && text.find(tab_stand_in) != std::string_view::npos);
  bool has_block_comment =
      text.find("|#") != std::string_view::npos || text.find(">#") != std::string_view::npos ||
      text.find("-#") != std::string_view::npos || text.find("+#") != std::string_view::npos;
  bool has_tag_or_directive =
      text.find('!') != std::string_view::npos || text.find('%') != std::string_view::npos;
  if (!has_tab && !has_block_comment && !has_tag_or_directive) return std::nullopt;
  Layout layout = _scan_layout(text);
  size_t limit = layout.scanned_to;
  if (layout.problem) return layout.problem;
  const std::string problem = MISPLACED_TAB;
  size_t next = 0, token_end = std::string_view::npos;
  bool in_comment = false;
  for (size_t pos = 0; pos < text.size() && pos <= limit;) {
    while (next < layout.spans.size() && layout.spans[next].end <= pos) ++next;
    if (next < layout.spans.size() && layout.spans[next].begin <= pos) {
      const Span& span = layout.spans[next];
      for (; pos < span.end && pos <= limit; ++pos)
        if (!span.tabs_allowed && _tab_at(text, pos, tab_stand_in))
          return TextProblem{pos, problem};
      token_end = pos;
      continue;
    }
    // A "#" after white space, or right after a token such as a quoted
    // scalar, opens a comment.
    if (text[pos] == '#' && (_after_white(text, pos) || pos == token_end)) in_comment = true;
    if (size_t len = _break_at(text, pos)) {
      in_comment = false;
      pos += len;
      continue;
    }
    if (!in_comment && _tab_at(text, pos, tab_stand_in)) return TextProblem{pos, problem};
    ++pos;
  }
  return std::nullopt;
}

size_t byte_offset_of_char(std::string_view text, size_t char_index) {
  CharCursor cursor{text};
  return cursor.to_byte(char_index);
}

size_t char_index_of_byte(std::string_view text, size_t offset) {
  size_t chars = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++chars) {
    char32_t cp;
    size_t len = _decode_at(text, i, cp);
    i += len ? len : 1;
  }
  return chars;
}

std::string describe_position(std::string_view text, size_t offset, size_t first_line) {
  if (offset > text.size()) offset = text.size();
  size_t line = first_line, line_start = 0;
  for (size_t i = 0; i < offset;) {
    if (size_t len = _break_at(text, i)) {
      i += len;
      if (i > offset) break;  // the position splits a \r\n; stay on its line
      ++line;
      line_start = i;
    } else {
      ++i;
    }
  }
  size_t column = 0;
  for (size_t i = line_start; i < offset; ++column) {
    char32_t cp;
    size_t len = _decode_at(text, i, cp);
    i += len ? len : 1;
  }
  // Long lines are cut to a window around the position; anything
  // unprintable is shown as "?", and the caret line repeats the tabs before
  // the position so that it lines up.
  constexpr size_t WIDTH = 76;
  size_t first = column < WIDTH / 2 ? 0 : column - WIDTH / 2;
  std::string snippet = first > 0 ? "... " : "";
  std::string caret(snippet.size(), ' ');
  size_t index = 0, i = line_start;
  for (; i < text.size() && !_break_at(text, i) && index < first + WIDTH; ++index) {
    char32_t cp = 0;
    size_t len = _decode_at(text, i, cp);
    if (index >= first) {
      snippet += len && _is_printable(cp) ? text.substr(i, len) : "?";
      if (index < column) caret += cp == '\t' ? '\t' : ' ';
    }
    i += len ? len : 1;
  }
  bool cut = i < text.size() && !_break_at(text, i);
  if (cut) snippet += " ...";
  return "  in line " + std::to_string(line) + ", column " + std::to_string(column + 1) +
         ":\n    " + snippet + "\n    " + caret + "^";
}

}  // namespace ustel
