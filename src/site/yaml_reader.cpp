// LibYAML does the syntax; the nodes it reports are resolved and built into
// values here, without recursion, so that neither deep nesting nor aliases
// can exhaust the stack or the memory.
#include "site/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "site/display.h"
#include "site/yaml_parser.h"
#include "site/yaml_scalar.h"
#include "site/yaml_text.h"

namespace ustel {
namespace {

// Deeper nesting is refused: everything that walks a value recurses.
constexpr int MAX_DEPTH = 1000;
// Aliased scalars are copied and merge keys copy pairs. The copies may
// weigh this much plus so many times the document's own length; beyond that
// a document is refused rather than allowed to swell.
constexpr size_t COPY_ALLOWANCE = size_t{4} << 20;
constexpr size_t COPY_FACTOR = 64;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view TYPE_REPOSITORY = "tag:yaml.org,2002:";

// What a node stands for besides its value: the plain scalars << and = have
// a meaning only as mapping keys.
enum class Role { ordinary, merge_key, value_key };

struct Node {
  Value value;
  int depth = 0;  // levels of collections in the value, itself included
  Role role = Role::ordinary;
  yaml_mark_t mark{};
};

struct Anchor {
  Node node;
  bool complete = false;  // false while the anchored collection is being read
};

struct Frame {
  bool is_mapping = false;
  std::string kind;  // seq, omap, pairs, map or set
  std::string anchor;
  yaml_mark_t mark{};
  int depth = 0;  // the deepest child so far
  std::vector<Value> items;
  std::vector<std::pair<Node, Node>> pairs;  // in document order, merge keys included
  std::optional<Node> key;                   // a key waiting for its value
};

struct Reader {
  std::string_view text;  // the document as given, without a leading byte-order mark
  size_t first_line = 1;  // the number error positions give the text's first line
  // The text LibYAML reads: `text` with some characters replaced by private
  // characters that stand in for them, one character for one. It is `text`
  // itself until a character has to be replaced; then it is `own_source`.
  std::string_view source;
  std::string own_source;
  bool source_is_own = false;
  std::string mark_stand_in;  // for U+FEFF, or empty
  std::string tab_stand_in;   // for a tab, or empty
  std::unordered_map<std::string, Anchor> anchors;
  std::vector<Frame> stack;
  // Pair lists of finished mappings, emptied, kept for the next mappings: a
  // document such as nav.yml holds thousands of small ones.
  std::vector<std::vector<std::pair<Node, Node>>> spare_pairs;
  std::optional<Node> root;
  size_t copied_bytes = 0;
  std::optional<YamlError> error;
  // Where LibYAML refused a tab in the indentation of a block scalar: the
  // byte offsets in `source` of the scalar's indicator and of the tab.
  std::optional<std::pair<size_t, size_t>> tab_in_block_indentation;
  // When LibYAML failed: the byte offset in `source` of its error.
  std::optional<size_t> syntax_error;
};

// `offset` is a byte offset in r.source.
YamlError _error_at_offset(const Reader& r, const std::string& problem, size_t offset) {
  size_t in_text = byte_offset_of_char(r.text, char_index_of_byte(r.source, offset));
  return YamlError{problem + "\n" + describe_position(r.text, in_text, r.first_line)};
}

YamlError _error_at(const Reader& r, const std::string& problem, const yaml_mark_t& mark) {
  return YamlError{
      problem + "\n" +
      describe_position(r.text, byte_offset_of_char(r.text, mark.index), r.first_line)};
}

YamlError _libyaml_error(const Reader& r, const yaml_parser_t& p) {
  if (p.error == YAML_MEMORY_ERROR) return YamlError{"not enough memory to read the document"};
  std::string problem = p.problem ? p.problem : "the document cannot be read";
  if (p.error == YAML_READER_ERROR) return _error_at_offset(r, problem, p.problem_offset);
  std::string description;
  if (p.context) description = _error_at(r, p.context, p.context_mark).description + "\n";
  return YamlError{description + _error_at(r, problem, p.problem_mark).description};
}

// Bytes a copy of `v` costs beyond a shared pointer.
size_t _copy_weight(const Value& v) {
  if (auto s = as_text(v)) return 32 + s->size();
  if (auto b = std::get_if<Binary>(&v.v)) return 32 + b->bytes.size();
  if (auto i = as_integer(v)) return 32 + mpz_size(i->get_mpz_t()) * sizeof(mp_limb_t);
  return 32;
}

bool _charge_copy(Reader& r, size_t bytes, const yaml_mark_t& mark) {
  r.copied_bytes += bytes;
  if (r.copied_bytes <= COPY_ALLOWANCE + COPY_FACTOR * r.text.size()) return true;
  r.error = _error_at(r,
                      "found aliases and merge keys that copy more data than the document "
                      "could hold (" +
                          std::to_string(COPY_FACTOR) + " times its length, plus 4 MiB)",
                      mark);
  return false;
}

size_t _combine(size_t h, size_t x) {
  return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// A hash agreeing with same_value for every kind a key can have.
size_t _key_hash(const Value& v) {
  size_t kind = v.v.index();
  return _combine(
      kind, std::visit(
                [](const auto& x) -> size_t {
                  using T = std::decay_t<decltype(x)>;
                  if constexpr (std::is_same_v<T, bool>) {
                    return x;
                  } else if constexpr (std::is_same_v<T, Integer>) {
                    mpz_srcptr z = x.get_mpz_t();
                    size_t h = static_cast<size_t>(mpz_sgn(z) + 1);
                    for (size_t i = 0; i < mpz_size(z); ++i) h = _combine(h, mpz_getlimbn(z, i));
                    return h;
                  } else if constexpr (std::is_same_v<T, double>) {
                    if (std::isnan(x)) return 1;
                    return x == 0 ? 0 : std::bit_cast<uint64_t>(x);
                  } else if constexpr (std::is_same_v<T, std::string>) {
                    return std::hash<std::string>{}(x);
                  } else if constexpr (std::is_same_v<T, Binary>) {
                    return std::hash<std::string>{}(x.bytes);
                  } else if constexpr (std::is_same_v<T, Date>) {
                    return static_cast<size_t>(x.year * 400 + x.month * 32 + x.day);
                  } else if constexpr (std::is_same_v<T, Timestamp>) {
                    size_t h =
                        static_cast<size_t>(x.date.year * 400 + x.date.month * 32 + x.date.day);
                    h = _combine(h, static_cast<size_t>(x.hour * 3600 + x.minute * 60 + x.second));
                    return _combine(h, static_cast<size_t>(x.microsecond));
                  } else {
                    return 0;
                  }
                },
                v.v));
}

// Mappings up to this many keys find a repeated key by looking at each;
// larger ones index their keys by hash. Most mappings (a front matter, an
// entry of nav.yml) hold a handful of keys, for which an index costs more
// than it saves.
constexpr size_t LINEAR_KEYS = 16;

// A mapping under construction, with an index of its keys once it is large.
struct MappingBuilder {
  Mapping mapping;
  std::unordered_multimap<size_t, size_t> index;  // key hash -> position
};

// The position of a key equal to `key`, or npos.
size_t _find_key(const MappingBuilder& b, const Value& key, size_t hash) {
  const auto& items = b.mapping.items;
  if (items.size() <= LINEAR_KEYS) {
    for (size_t i = 0; i < items.size(); ++i)
      if (same_value(items[i].first, key)) return i;
    return std::string::npos;
  }
  auto [first, last] = b.index.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (same_value(items[it->second].first, key)) return it->second;
  return std::string::npos;
}

// Appends key -> value, or gives an equal earlier key the new value in place.
template <typename K, typename V>
void _set_member(MappingBuilder& b, K&& key, V&& value) {
  auto& items = b.mapping.items;
  size_t hash = items.size() < LINEAR_KEYS ? 0 : _key_hash(key);
  size_t at = _find_key(b, key, hash);
  if (at != std::string::npos) {
    items[at].second = std::forward<V>(value);
    return;
  }
  items.emplace_back(std::forward<K>(key), std::forward<V>(value));
  if (items.size() == LINEAR_KEYS + 1) {
    for (size_t i = 0; i < items.size(); ++i) b.index.emplace(_key_hash(items[i].first), i);
  } else if (items.size() > LINEAR_KEYS + 1) {
    b.index.emplace(hash, items.size() - 1);
  }
}

bool _is_collection(const Value& v) { return as_mapping(v) || as_sequence(v) || as_set(v); }

std::string _quoted(std::string_view s) {
  constexpr size_t LONGEST = 40;
  if (s.size() > LONGEST) return "'" + std::string(s.substr(0, LONGEST)) + "...'";
  return "'" + std::string(s) + "'";
}

// The kind an explicit tag names, or "" for a tag outside the type repository.
std::string _tag_kind(const char* tag) {
  std::string_view t = tag;
  if (!t.starts_with(TYPE_REPOSITORY)) return "";
  return std::string(t.substr(TYPE_REPOSITORY.size()));
}

bool _is_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string _unknown_tag(const char* tag) {
  return "found the tag " + _quoted(tag) + ", which names no kind of value this reader accepts";
}

// --- Handing finished nodes to their parents ---------------------------------

bool _deliver(Reader& r, Node node) {
  if (node.depth > MAX_DEPTH) {
    r.error = _error_at(r,
                        "found collections nested more than " + std::to_string(MAX_DEPTH) +
                            " levels deep (aliases included)",
                        node.mark);
    return false;
  }
  Frame* f = r.stack.empty() ? nullptr : &r.stack.back();
  bool is_key = f && f->is_mapping && !f->key;
  if (!is_key && node.role != Role::ordinary) {
    std::string what = node.role == Role::merge_key ? "<<" : "=";
    r.error = _error_at(r,
                        "found the plain scalar " + what +
                            ", which may stand only as a mapping key; quote it to make it text",
                        node.mark);
    return false;
  }
  if (!f) {
    r.root = std::move(node);
    return true;
  }
  // A merged mapping lends its pairs, not itself: it adds no level.
  int depth = node.depth;
  if (f->is_mapping && !is_key && f->key->role == Role::merge_key)
    depth -= as_sequence(node.value) ? 2 : 1;
  f->depth = std::max(f->depth, depth);
  if (!f->is_mapping) {
    f->items.push_back(std::move(node.value));
  } else if (is_key) {
    if (_is_collection(node.value)) {
      r.error = _error_at(r, "found a sequence or mapping as a mapping key", node.mark);
      return false;
    }
    f->key = std::move(node);
  } else {
    f->pairs.emplace_back(std::move(*f->key), std::move(node));
    f->key.reset();
  }
  return true;
}

// The mappings a merge key's value brings in, in the order they apply: a
// later one is overridden by an earlier one, so a sequence is taken backwards.
bool _merge_sources(Reader& r, const Node& value, std::vector<const Mapping*>& sources) {
  if (auto m = as_mapping(value.value)) {
    sources.push_back(m);
    return true;
  }
  const Sequence* seq = as_sequence(value.value);
  std::vector<const Mapping*> found;
  for (const Value& item : seq ? *seq : Sequence{}) {
    if (!as_mapping(item)) break;
    found.push_back(as_mapping(item));
  }
  if (!seq || found.size() != seq->size()) {
    r.error = _error_at(r, "expected a mapping or a sequence of mappings to merge", value.mark);
    return false;
  }
  sources.insert(sources.end(), found.rbegin(), found.rend());
  return true;
}

std::optional<Node> _finish_mapping(Reader& r, Frame& f) {
  // Merged pairs come first and explicit keys after them, so that an
  // explicit key wins over a merged one.
  MappingBuilder b;
  b.mapping.items.reserve(f.pairs.size());
  std::vector<const Mapping*> sources;
  for (const auto& [key, value] : f.pairs)
    if (key.role == Role::merge_key && !_merge_sources(r, value, sources)) return std::nullopt;
  for (const Mapping* source : sources) {
    for (const auto& [key, value] : source->items) {
      if (!_charge_copy(r, _copy_weight(key) + _copy_weight(value), f.mark)) return std::nullopt;
      _set_member(b, key, value);
    }
  }
  // The frame is done with: its keys and values move into the mapping.
  for (auto& [key, value] : f.pairs) {
    if (key.role == Role::merge_key) continue;
    if (key.role == Role::value_key)
      _set_member(b, Value("="), std::move(value.value));
    else
      _set_member(b, std::move(key.value), std::move(value.value));
  }
  Node node;
  node.depth = f.depth + 1;
  node.mark = f.mark;
  if (f.kind == "set") {
    Set set;
    set.items.reserve(b.mapping.items.size());
    for (auto& [key, value] : b.mapping.items) set.items.push_back(std::move(key));
    node.value = Value(std::move(set));
  } else {
    node.value = Value(std::move(b.mapping));
  }
  return node;
}

std::optional<Node> _finish_sequence(Reader& r, Frame& f) {
  Node node;
  node.depth = f.depth + 1;
  node.mark = f.mark;
  if (f.kind == "seq") {
    node.value = Value(std::move(f.items));
    return node;
  }
  // omap and pairs: a sequence of one-pair mappings, read as [key, value] pairs.
  Sequence pairs;
  pairs.reserve(f.items.size());
  for (const Value& item : f.items) {
    const Mapping* m = as_mapping(item);
    if (!m || m->items.size() != 1) {
      r.error =
          _error_at(r, "expected a sequence of mappings with one key each for !!" + f.kind, f.mark);
      return std::nullopt;
    }
    pairs.push_back(Value(Sequence{m->items[0].first, m->items[0].second}));
  }
  node.value = Value(std::move(pairs));
  return node;
}

// --- Events ------------------------------------------------------------------

void _replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Length of the line break at `i` as LibYAML reads breaks ("\r\n", "\r",
// "\n", U+0085, U+2028, U+2029), or 0.
size_t _break_length(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s[i] == '\n') return 1;
  if (s.compare(i, 2, "\xc2\x85") == 0) return 2;
  if (s.compare(i, 3, "\xe2\x80\xa8") == 0 || s.compare(i, 3, "\xe2\x80\xa9") == 0) return 3;
  return 0;
}

// A folded scalar whose first line starts with a tab was read with the tab's
// stand-in, which LibYAML takes for an ordinary character: it folded the
// break after that line as if the line were not more indented. A line that
// starts with a tab keeps the break after it, and the empty lines after it,
// whatever the next line is; the next line may set this right itself only
// when it is more indented too. `s` is LibYAML's text of the scalar.
void _unfold_after_tab_led_first_line(const Reader& r, const yaml_event_t& e, std::string& s) {
  size_t in_text = s.find(r.tab_stand_in);
  if (in_text == std::string::npos) return;
  size_t start = byte_offset_of_char(r.source, e.start_mark.index);
  size_t end = byte_offset_of_char(r.source, e.end_mark.index);
  size_t tab = r.source.find(r.tab_stand_in, start);
  if (tab == std::string::npos || tab >= end) return;
  size_t indent = 0;  // only spaces stand before the tab on its line
  while (indent < tab && r.source[tab - indent - 1] == ' ') ++indent;

  size_t line_end = tab;
  while (line_end < r.source.size() && !_break_length(r.source, line_end)) ++line_end;
  size_t folded_at = in_text + (line_end - tab);  // where LibYAML put the break's fold
  size_t i = line_end + _break_length(r.source, line_end);
  size_t empty_lines = 0;
  for (;;) {
    size_t column = 0;
    while (i < r.source.size() && r.source[i] == ' ' && column < indent) ++i, ++column;
    size_t br = _break_length(r.source, i);
    if (!br) {
      // The next content line keeps the breaks itself when it is more
      // indented; after the last line, chomping already took care of them.
      if (i >= end || column < indent || r.source[i] == ' ' || r.source[i] == '\t') return;
      break;
    }
    ++empty_lines;
    i += br;
  }
  if (folded_at >= s.size()) return;
  if (empty_lines == 0 && s[folded_at] == ' ')
    s[folded_at] = '\n';
  else if (empty_lines > 0 && s[folded_at] == '\n')
    s.insert(folded_at, 1, '\n');
}

std::string _scalar_text(const Reader& r, const yaml_event_t& e) {
  std::string s(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  if (r.tab_stand_in.empty() && r.mark_stand_in.empty()) return s;
  if (!r.tab_stand_in.empty() && e.data.scalar.style == YAML_FOLDED_SCALAR_STYLE)
    _unfold_after_tab_led_first_line(r, e, s);
  _replace_all(s, r.mark_stand_in, BYTE_ORDER_MARK);
  _replace_all(s, r.tab_stand_in, "\t");
  return s;
}

void _remember_anchor(Reader& r, const yaml_char_t* anchor, const Node& node, bool complete) {
  if (anchor) r.anchors[reinterpret_cast<const char*>(anchor)] = Anchor{node, complete};
}

bool _on_scalar(Reader& r, const yaml_event_t& e) {
  std::string text = _scalar_text(r, e);
  const char* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
  bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  Node node;
  node.mark = e.start_mark;
  ScalarReading reading;
  if (!tag || std::strcmp(tag, "!") == 0) {
    // Only untagged plain scalars are typed; "!" asks for text.
    bool typed = plain && !tag;
    if (typed && text == "<<") {
      node.role = Role::merge_key;
    } else if (typed && text == "=") {
      node.role = Role::value_key;
    }
    if (!typed || plain_scalar_is_text(text)) {
      // Text keeps the string just made: no copy.
      node.value = Value(std::move(text));
      _remember_anchor(r, e.data.scalar.anchor, node, true);
      return _deliver(r, std::move(node));
    }
    reading = type_plain_scalar(text);
  } else {
    std::string kind = _tag_kind(tag);
    if (_is_one_of(kind, {"null", "bool", "int", "float", "str", "timestamp", "binary"})) {
      reading = read_scalar_as(kind, text);
      if (reading.outcome == ScalarReading::Outcome::no_match) {
        r.error = _error_at(r, "cannot read " + _quoted(text) + " as !!" + kind, e.start_mark);
        return false;
      }
    } else if (_is_one_of(kind, {"seq", "map", "set", "omap", "pairs"})) {
      r.error = _error_at(r, "found a scalar tagged !!" + kind + ", which is a collection kind",
                          e.start_mark);
      return false;
    } else {
      r.error = _error_at(r, _unknown_tag(tag), e.start_mark);
      return false;
    }
  }
  if (reading.outcome == ScalarReading::Outcome::impossible) {
    r.error = _error_at(r, reading.problem, e.start_mark);
    return false;
  }
  node.value = std::move(reading.value);
  _remember_anchor(r, e.data.scalar.anchor, node, true);
  return _deliver(r, std::move(node));
}

bool _on_collection_start(Reader& r, const yaml_event_t& e, bool is_mapping) {
  if (r.stack.size() >= MAX_DEPTH) {
    r.error = _error_at(
        r, "found collections nested more than " + std::to_string(MAX_DEPTH) + " levels deep",
        e.start_mark);
    return false;
  }
  const yaml_char_t* raw_tag = is_mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
  const yaml_char_t* anchor =
      is_mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
  const char* tag = reinterpret_cast<const char*>(raw_tag);
  Frame f;
  f.is_mapping = is_mapping;
  f.mark = e.start_mark;
  f.kind = is_mapping ? "map" : "seq";
  if (tag && std::strcmp(tag, "!") != 0) {
    std::string kind = _tag_kind(tag);
    bool fits =
        is_mapping ? _is_one_of(kind, {"map", "set"}) : _is_one_of(kind, {"seq", "omap", "pairs"});
    if (fits) {
      f.kind = kind;
    } else if (_is_one_of(kind, {"null", "bool", "int", "float", "str", "timestamp", "binary",
                                 "seq", "map", "set", "omap", "pairs"})) {
      r.error = _error_at(
          r, std::string("found a ") + (is_mapping ? "mapping" : "sequence") + " tagged !!" + kind,
          e.start_mark);
      return false;
    } else {
      r.error = _error_at(r, _unknown_tag(tag), e.start_mark);
      return false;
    }
  }
  if (anchor) {
    f.anchor = reinterpret_cast<const char*>(anchor);
    _remember_anchor(r, anchor, Node{}, false);
  }
  if (is_mapping && !r.spare_pairs.empty()) {
    f.pairs = std::move(r.spare_pairs.back());
    r.spare_pairs.pop_back();
  } else if (is_mapping) {
    // Room for a typical mapping at once, instead of growing it a few times,
    // each a move of every node it holds.
    constexpr size_t FIRST_ROOM = 8;
    f.pairs.reserve(FIRST_ROOM);
  }
  r.stack.push_back(std::move(f));
  return true;
}

bool _on_collection_end(Reader& r) {
  Frame f = std::move(r.stack.back());
  r.stack.pop_back();
  std::optional<Node> node = f.is_mapping ? _finish_mapping(r, f) : _finish_sequence(r, f);
  if (f.is_mapping) {
    f.pairs.clear();
    r.spare_pairs.push_back(std::move(f.pairs));
  }
  if (!node) return false;
  if (!f.anchor.empty()) r.anchors[f.anchor] = Anchor{*node, true};
  return _deliver(r, std::move(*node));
}

bool _on_alias(Reader& r, const yaml_event_t& e) {
  std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
  auto it = r.anchors.find(name);
  if (it == r.anchors.end()) {
    r.error = _error_at(r, "found the alias *" + name + ", which names no anchor", e.start_mark);
    return false;
  }
  if (!it->second.complete) {
    r.error =
        _error_at(r, "found the alias *" + name + " inside the collection it names", e.start_mark);
    return false;
  }
  Node node = it->second.node;
  node.mark = e.start_mark;
  if (!_charge_copy(r, _copy_weight(node.value), e.start_mark)) return false;
  return _deliver(r, std::move(node));
}

// A private-use character absent from `text` (valid UTF-8) and from
// `taken`, three bytes long like U+FEFF; "" when every one is used.
std::string _free_character(std::string_view text, std::string_view taken) {
  constexpr char32_t FIRST = 0xE000, LAST = 0xF8FF;
  std::vector<bool> used(LAST - FIRST + 1);
  auto mark_used = [&](std::string_view s, size_t i) {
    char32_t c = ((static_cast<unsigned char>(s[i]) & 0x0F) << 12) |
                 ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    if (c >= FIRST && c <= LAST) used[c - FIRST] = true;
  };
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xF0) == 0xE0) mark_used(text, i);
  if (taken.size() == 3) mark_used(taken, 0);
  for (char32_t c = FIRST; c <= LAST; ++c) {
    if (used[c - FIRST]) continue;
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  return "";
}

// True when the tab at `tab` stands in the first line of a block scalar
// whose indentation is found from that line: LibYAML refuses a tab there,
// while the content simply starts after the spaces before it.
bool _tab_ends_detected_indentation(std::string_view source, size_t indicator, size_t tab) {
  size_t i = indicator + 1;
  // The header's indicators, then its comment: a digit among the indicators
  // gives the indentation (one in the comment does not).
  for (; i < source.size() && (source[i] == '+' || source[i] == '-' ||
                               std::isdigit(static_cast<unsigned char>(source[i])));
       ++i)
    if (source[i] != '0' && std::isdigit(static_cast<unsigned char>(source[i]))) return false;
  while (i < source.size() && !_break_length(source, i)) ++i;
  while (i < tab) {
    size_t step = source[i] == ' ' ? 1 : _break_length(source, i);
    if (!step) return false;
    i += step;
  }
  return true;
}

// Makes r.source a copy the reader may change, once.
std::string& _own_source(Reader& r) {
  if (!r.source_is_own) {
    r.own_source.assign(r.source);
    r.source_is_own = true;
  }
  r.source = r.own_source;
  return r.own_source;
}

// YAML 1.1 reserves directives other than %YAML and %TAG and has them
// ignored; LibYAML refuses them. Each such line before the document starts
// is turned into a comment, one character for one.
void _hide_reserved_directives(Reader& r) {
  for (size_t line = 0; line < r.source.size();) {
    size_t end = r.source.find('\n', line);
    if (end == std::string::npos) end = r.source.size();
    std::string_view text = r.source.substr(line, end - line);
    if (text.starts_with("---")) return;
    if (text.starts_with("%")) {
      size_t name_end = 1;
      while (name_end < text.size() && (std::isalnum(static_cast<unsigned char>(text[name_end])) ||
                                        text[name_end] == '-' || text[name_end] == '_'))
        ++name_end;
      std::string_view name = text.substr(1, name_end - 1);
      bool well_formed = !name.empty() && (name_end == text.size() || text[name_end] == ' ' ||
                                           text[name_end] == '\r');
      if (well_formed && name != "YAML" && name != "TAG") _own_source(r)[line] = '#';
    } else {
      size_t first = text.find_first_not_of(' ');
      if (first != std::string_view::npos && text[first] != '#' && text[first] != '\r') return;
    }
    line = end + 1;
  }
}

// Runs LibYAML over r.source and builds the value into `r`.
void _read_events(Reader& r) {
  std::string_view source = r.source;
  YamlParserLease lease(source);
  if (!lease.parser) {
    r.error = YamlError{"not enough memory to read the document"};
    return;
  }
  yaml_parser_t& parser = *lease.parser;
  int documents = 0;
  yaml_mark_t first_document{};
  for (bool done = false; !done && !r.error;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&parser, &e)) {
      r.error = _libyaml_error(r, parser);
      if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR)
        r.syntax_error = byte_offset_of_char(source, parser.problem_mark.index);
      if (parser.problem && parser.context &&
          std::strcmp(parser.problem,
                      "found a tab character where an indentation space is expected") == 0 &&
          std::strcmp(parser.context, "while scanning a block scalar") == 0)
        r.tab_in_block_indentation = {byte_offset_of_char(source, parser.context_mark.index),
                                      byte_offset_of_char(source, parser.problem_mark.index)};
      break;
    }
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents == 1) {
          first_document = e.start_mark;
        } else {
          r.error = YamlError{
              _error_at(r, "expected a single document in the stream", first_document).description +
              "\n" + _error_at(r, "but found another document", e.start_mark).description};
        }
        break;
      case YAML_SCALAR_EVENT:
        _on_scalar(r, e);
        break;
      case YAML_SEQUENCE_START_EVENT:
        _on_collection_start(r, e, false);
        break;
      case YAML_MAPPING_START_EVENT:
        _on_collection_start(r, e, true);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        _on_collection_end(r);
        break;
      case YAML_ALIAS_EVENT:
        _on_alias(r, e);
        break;
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
    yaml_event_delete(&e);
  }
}

}  // namespace

YamlResult read_yaml(std::string_view text, size_t first_line) {
  Reader r;
  r.first_line = first_line;
  r.text = text.starts_with(BYTE_ORDER_MARK) ? text.substr(BYTE_ORDER_MARK.size()) : text;
  r.source = r.text;
  if (auto bad = find_unprintable_character(r.text))
    return _error_at_offset(r, bad->problem, bad->offset);
  // LibYAML skips a byte-order mark at the start of every line; here only
  // the one opening the text is skipped, and any other is a character.
  if (r.source.find(BYTE_ORDER_MARK) != std::string::npos) {
    r.mark_stand_in = _free_character(r.text, "");
    if (!r.mark_stand_in.empty()) _replace_all(_own_source(r), BYTE_ORDER_MARK, r.mark_stand_in);
  }
  _hide_reserved_directives(r);
  // Each tab LibYAML refuses at the start of a block scalar's first line is
  // given to it as a stand-in character, and the reading starts again; the
  // readings together may cover some 64 MiB of text.
  constexpr size_t REREAD_ALLOWANCE = size_t{64} << 20;
  for (size_t read = 0;;) {
    _read_events(r);
    read += r.source.size();
    if (!r.tab_in_block_indentation) break;
    auto [indicator, tab] = *r.tab_in_block_indentation;
    if (!_tab_ends_detected_indentation(r.source, indicator, tab)) break;
    if (r.tab_stand_in.empty()) r.tab_stand_in = _free_character(r.source, r.mark_stand_in);
    if (r.tab_stand_in.empty()) break;
    if (read > REREAD_ALLOWANCE)
      return _error_at_offset(r, "found too many block scalars whose first line starts with a tab",
                              tab);
    _own_source(r).replace(tab, 1, r.tab_stand_in);
    r.source = r.own_source;
    r.anchors.clear();
    r.stack.clear();
    r.root.reset();
    r.copied_bytes = 0;
    r.error.reset();
    r.tab_in_block_indentation.reset();
    r.syntax_error.reset();
  }
  // A misplaced tab, the one LibYAML stumbled on or one before, explains
  // more than any later trouble.
  if (r.syntax_error && *r.syntax_error < r.source.size() && r.source[*r.syntax_error] == '\t')
    return _error_at_offset(r, MISPLACED_TAB, *r.syntax_error);
  if (auto problem = find_layout_problem(r.source, r.tab_stand_in))
    return _error_at_offset(r, problem->problem, problem->offset);
  if (r.error) return *r.error;
  if (!r.root) return Value(Null{});
  return std::move(r.root->value);
}

std::optional<std::string> not_a_mapping_problem(const Value& v) {
  if (as_mapping(v) || is_empty_value(v)) return std::nullopt;
  return std::string(as_sequence(v) ? "a list" : "a single value") +
         " where a mapping of keys was expected";
}

}  // namespace ustel
