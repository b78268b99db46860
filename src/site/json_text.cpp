#include "site/json_text.h"

#include <cmath>
#include <cstdio>

#include "site/display.h"
#include "util/utf8.h"

namespace ustel {

namespace {

void append_u_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code & 0xFFFF);
  out += buf;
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

void append_string(std::string& out, std::string_view s, NonAscii non_ascii) {
  const bool* special = non_ascii == NonAscii::escape ? ESCAPES.escape : ESCAPES.keep;
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!special[c]) continue;
    // Everything up to here is written as it stands, in one piece.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_u_escape(out, c);
      continue;
    }
    // Decode one UTF-8 sequence and write it as \u escapes.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::u32string cps = decode_utf8(s.substr(i, len));
    i += len - 1;
    run = i + 1;
    for (char32_t cp : cps) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        append_u_escape(out, 0xD800 + (cp >> 10));
        append_u_escape(out, 0xDC00 + (cp & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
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
