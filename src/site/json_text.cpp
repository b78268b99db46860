#include "site/json_text.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "site/display.h"

namespace ustel {

namespace {

void append_u_escape(std::string& out, unsigned code) {
  static constexpr char HEX[] = "0123456789abcdef";
  char buf[6] = {
      '\\',           'u', HEX[(code >> 12) & 0xF], HEX[(code >> 8) & 0xF], HEX[(code >> 4) & 0xF],
      HEX[code & 0xF]};
  out.append(buf, sizeof buf);
}

// Bytes that a string cannot hold as they are: controls, the quote and the
// backslash; with NonAscii::escape also U+007F and every non-ASCII byte.
struct EscapeTable {
  bool keep[256];
  bool escape[256];
  constexpr EscapeTable() : keep(), escape() {
    for (int c = 0; c < 256; ++c) {
      keep[c] = c < 0x20 || c == '"' || c == '\\';
      escape[c] = keep[c] || c >= 0x7F;
    }
  }
};
constexpr EscapeTable ESCAPES;

// The first byte at or after `p` that the table marks, or `end`. Page bodies
// have long runs without one, so they are searched 16 bytes at a time.
const unsigned char* _next_special(const unsigned char* p, const unsigned char* end,
                                   NonAscii non_ascii) {
  const bool* special = non_ascii == NonAscii::escape ? ESCAPES.escape : ESCAPES.keep;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i zero = _mm_setzero_si128();
  const bool escape = non_ascii == NonAscii::escape;
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    if (escape)  // signed compare: bytes from 0x80 up count as negative, below the space
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, del)));
    else  // unsigned: bytes up to 0x1F saturate to zero
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_subs_epu8(x, last_control), zero));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !special[*p]) ++p;
  return p;
}

// The escape of one special byte (and, for a non-ASCII lead byte, the rest of
// its sequence) appended to `out`; returns the first byte after it.
const unsigned char* _append_escape(std::string& out, const unsigned char* p,
                                    const unsigned char* end) {
  const unsigned char c = *p;
  switch (c) {
    case '"':
      out += "\\\"";
      return p + 1;
    case '\\':
      out += "\\\\";
      return p + 1;
    case '\n':
      out += "\\n";
      return p + 1;
    case '\r':
      out += "\\r";
      return p + 1;
    case '\t':
      out += "\\t";
      return p + 1;
    case '\b':
      out += "\\b";
      return p + 1;
    case '\f':
      out += "\\f";
      return p + 1;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    append_u_escape(out, c);
    return p + 1;
  }
  // One UTF-8 sequence of valid text, written as \u escapes (a surrogate
  // pair above U+FFFF).
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (len > static_cast<size_t>(end - p)) len = static_cast<size_t>(end - p);
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
  return p + len;
}

void append_string(std::string& out, std::string_view s, NonAscii non_ascii) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  out.push_back('"');
  for (;;) {
    // Everything up to the next special byte is written as it stands, in one piece.
    const unsigned char* special = _next_special(p, end, non_ascii);
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(special - p));
    if (special == end) break;
    p = _append_escape(out, special, end);
  }
  out.push_back('"');
}

// A member name is always a JSON string: texts as they are, other scalars in
// their JSON spelling.
std::string key_text(const Value& key) {
  if (auto t = as_text(key)) return *t;
  if (auto b = as_bool(key)) return *b ? "true" : "false";
  if (is_null(key)) return "null";
  if (auto d = as_float(key)) {
    if (std::isnan(*d)) return "NaN";
    if (std::isinf(*d)) return *d < 0 ? "-Infinity" : "Infinity";
  }
  return display_text(key);
}

void write_value(std::string& out, const Value& v, NonAscii non_ascii, size_t indent);

template <typename Items, typename WriteItem>
void write_container(std::string& out, const Items& items, char open, char close, size_t indent,
                     WriteItem write_item) {
  if (items.empty()) {
    out.push_back(open);
    out.push_back(close);
    return;
  }
  out.push_back(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('\n');
    out.append(indent + 2, ' ');
    write_item(item);
  }
  out.push_back('\n');
  out.append(indent, ' ');
  out.push_back(close);
}

void write_value(std::string& out, const Value& value, NonAscii non_ascii, size_t indent) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Integer>) {
          out += x.get_str(10);
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN and the infinities are not JSON: browsers would reject the
          // whole file, so they are written as null, as JSON.stringify does.
          out += std::isfinite(x) ? format_float(x) : "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_string(out, x, non_ascii);
        } else if constexpr (std::is_same_v<T, SequencePtr>) {
          write_container(out, *x, '[', ']', indent, [&](const Value& item) {
            write_value(out, item, non_ascii, indent + 2);
          });
        } else if constexpr (std::is_same_v<T, SetPtr>) {
          write_container(out, x->items, '[', ']', indent, [&](const Value& item) {
            write_value(out, item, non_ascii, indent + 2);
          });
        } else if constexpr (std::is_same_v<T, MappingPtr>) {
          write_container(out, x->items, '{', '}', indent, [&](const auto& pair) {
            append_string(out, key_text(pair.first), non_ascii);
            out += ": ";
            write_value(out, pair.second, non_ascii, indent + 2);
          });
        } else {
          // Dates, timestamps and binary data have no JSON form: their display text.
          append_string(out, display_text(value), non_ascii);
        }
      },
      value.v);
}

}  // namespace

std::string to_json_text(const Value& v, NonAscii non_ascii) {
  std::string out;
  write_value(out, v, non_ascii, 0);
  return out;
}

void append_json_text(std::string& out, const Value& v, NonAscii non_ascii, size_t indent) {
  write_value(out, v, non_ascii, indent);
}

void append_json_string(std::string& out, std::string_view s, NonAscii non_ascii) {
  append_string(out, s, non_ascii);
}

JsonObject::JsonObject(std::string& buffer, size_t indent_spaces)
    : out(buffer), indent(indent_spaces) {
  out.push_back('{');
}

JsonObject::JsonObject(std::string& buffer, size_t indent_spaces, size_t members_written)
    : out(buffer), indent(indent_spaces), members(members_written) {}

void json_member(JsonObject& obj, std::string_view name, NonAscii non_ascii) {
  if (obj.members++) obj.out.push_back(',');
  obj.out.push_back('\n');
  obj.out.append(obj.indent + 2, ' ');
  append_string(obj.out, name, non_ascii);
  obj.out += ": ";
}

void json_object_end(JsonObject& obj) {
  if (obj.members) {
    obj.out.push_back('\n');
    obj.out.append(obj.indent, ' ');
  }
  obj.out.push_back('}');
}

}  // namespace ustel
