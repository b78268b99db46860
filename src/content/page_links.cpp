#include "content/page_links.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "util/utf8.h"

namespace ustel {

namespace {

// The renderer's dialect: CommonMark with GitHub's tables, strikethrough and
// task lists. GitHub's bare autolinks (www.example.org, addresses) are left
// out: they always lead out of the site.
constexpr unsigned PARSER_FLAGS = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;

// The character references a link target may hold, beyond the numeric ones.
// Others are kept as written: the check then finds no such file, which is
// what an author sees too.
constexpr std::pair<std::string_view, std::string_view> NAMED_REFERENCES[] = {
    {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
    {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\u00a0"},
};

void _append_reference(std::string& out, std::string_view ref) {
  if (ref.size() > 3 && ref[1] == '#') {
    bool hex = ref[2] == 'x' || ref[2] == 'X';
    std::string_view digits = ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3));
    char32_t c = 0;
    for (char d : digits) {
      int v = d >= '0' && d <= '9'          ? d - '0'
              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                            : -1;
      if (v < 0 || c > 0x10FFFF) return out.append(ref), void();
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    // As HTML does: nothing valid becomes the replacement character.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    append_utf8(out, c);
    return;
  }
  for (const auto& [name, text] : NAMED_REFERENCES)
    if (ref == name) return out.append(text), void();
  out.append(ref);
}

// The attribute's text with its character references resolved (the parser
// has resolved the escapes already).
std::string _attribute_text(const MD_ATTRIBUTE& attr) {
  std::string out;
  out.reserve(attr.size);
  for (size_t i = 0; attr.substr_offsets[i] < attr.size; ++i) {
    std::string_view piece(attr.text + attr.substr_offsets[i],
                           attr.substr_offsets[i + 1] - attr.substr_offsets[i]);
    switch (attr.substr_types[i]) {
      case MD_TEXT_ENTITY:
        _append_reference(out, piece);
        break;
      case MD_TEXT_NULLCHAR:
        out += "\uFFFD";
        break;
      default:
        out.append(piece);
        break;
    }
  }
  return out;
}

// ASCII only, as a scheme is: the C library's tests are calls for every
// byte of every target.
bool _is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool _has_scheme(std::string_view target) {
  if (target.empty() || !_is_ascii_letter(target[0])) return false;
  for (char c : target.substr(1)) {
    if (c == ':') return true;
    if (!_is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-')
      return false;
  }
  return false;
}

// Whether a target may name something in the site folder.
bool _may_be_local(std::string_view target) {
  if (target.empty() || target[0] == '?' || target[0] == '/') return false;
  if (target[0] == '#') return target.starts_with("#/");
  return !_has_scheme(target);
}

// Whether locate_link may leave `target`, found in `from`, unchecked: only
// when its path is empty or lies under assets/, which it cannot when
// neither names "assets" (nor hides it in a percent escape). Most links are
// so spared a resolving that the check does again.
bool _may_be_unchecked(std::string_view from, std::string_view target) {
  if (target.starts_with("#/")) target.remove_prefix(2);
  return target.empty() || target[0] == '#' || target[0] == '?' ||
         target.find('%') != std::string_view::npos ||
         target.find("assets") != std::string_view::npos ||
         from.find("assets") != std::string_view::npos;
}

// Whether `target` lies under assets/ as written, with nothing that could
// lead it out again: neither "..", nor a percent escape that could hide one.
bool _plainly_under_assets(std::string_view target) {
  if (!target.starts_with("assets/")) return false;
  // One look at each byte: a page holds many of these.
  for (size_t at = 0; at < target.size(); ++at)
    if (target[at] == '%' || (target[at] == '.' && at + 1 < target.size() && target[at + 1] == '.'))
      return false;
  return true;
}

bool _is_unchecked(std::string_view from, std::string_view target, bool image);

struct Finder {
  std::string_view from;
  std::vector<PageLink> links;
  int in_image = 0;  // the text of an image holds no links

  void add(const MD_ATTRIBUTE& attr, bool image) { add(_attribute_text(attr), image); }

  // Most targets of a page are images under assets/ and other sites: they
  // are let go before any copy of them is made.
  void add(std::string_view target, bool image) {
    if (!_may_be_local(target)) return;
    // An image under assets/, the most common of all, is told without a
    // walk; a link to a Markdown file there is walked from its page's folder.
    if (_plainly_under_assets(target) && (image || target.find(".md") == std::string_view::npos))
      return;
    if (_may_be_unchecked(from, target) && _is_unchecked(from, target, image)) return;
    for (const PageLink& link : links)
      if (link.image == image && link.target == target) return;
    if (links.empty()) links.reserve(FEW_LINKS);
    links.push_back({std::string(target), image});
  }

  static constexpr size_t FEW_LINKS = 4;
};

int _enter_span(MD_SPANTYPE type, void* detail, void* data) {
  Finder& finder = *static_cast<Finder*>(data);
  if (type == MD_SPAN_IMG) {
    if (!finder.in_image) finder.add(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src, true);
    ++finder.in_image;
  } else if (type == MD_SPAN_A && !finder.in_image) {
    finder.add(static_cast<MD_SPAN_A_DETAIL*>(detail)->href, false);
  }
  return 0;
}

int _leave_span(MD_SPANTYPE type, void*, void* data) {
  if (type == MD_SPAN_IMG) --static_cast<Finder*>(data)->in_image;
  return 0;
}

int _block(MD_BLOCKTYPE, void*, void*) { return 0; }
int _text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

// Whether the link destination that may start at `at`, just after "](" or
// "]:", is one the check leaves out however the text parses: a scheme, "/",
// a bare fragment or query, or a path under assets/ that is not a Markdown
// file. Anything that could read otherwise (an escape, a character
// reference, a parenthesis, a percent escape, a block quote's marker) is not.
bool _surely_unchecked(std::string_view text, size_t at) {
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skip_blanks();
  if (at < text.size() && text[at] == '\n') {
    ++at;
    skip_blanks();
  }
  bool angled = at < text.size() && text[at] == '<';
  if (angled) ++at;
  size_t end = at;
  while (end < text.size() && text[end] != '\n' &&
         (angled ? text[end] != '>' : text[end] != ' ' && text[end] != '\t' && text[end] != ')'))
    ++end;
  std::string_view dest = text.substr(at, end - at);
  // Not find_first_of, which calls memchr for every byte of the destination.
  if (dest.empty() || std::any_of(dest.begin(), dest.end(), [](char c) {
        return c == '\\' || c == '&' || c == '(' || c == '%' || c == '<';
      }))
    return false;
  if (dest[0] == '/' || dest[0] == '?') return true;
  if (dest[0] == '#') return !dest.starts_with("#/");
  if (_has_scheme(dest)) return true;
  return _plainly_under_assets(dest) && dest.find(".md") == std::string_view::npos;
}

// A link or image that the check looks at has its target right after "]("
// or, in a reference definition, "]:" (autolinks always carry a scheme or
// are e-mail addresses). Most pages link only to assets and other sites:
// those are not parsed at all.
bool _may_hold_checked_links(std::string_view body) {
  for (size_t at = body.find(']'); at != std::string_view::npos; at = body.find(']', at + 1))
    if (at + 1 < body.size() && (body[at + 1] == '(' || body[at + 1] == ':') &&
        !_surely_unchecked(body, at + 2))
      return true;
  return false;
}

// The bytes the shortcut below stops at: a line's end, brackets, and what
// could start or change a construct, which it leaves to md4c: control
// bytes (tabs, CR, NUL), code spans, raw HTML and autolinks, escapes,
// character references, emphasis and strikethrough, tables; "^" and "}" as
// well, which lie beside them (so that three ranges of byte values and
// three single values cover them all). Every other byte is text wherever it
// stands but in two places, which are looked at apart: at the start of a
// line and in a link's destination.
constexpr std::array<bool, 256> SPECIAL_BYTES = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[static_cast<size_t>(c)] = true;
  for (int c = '['; c <= '`'; ++c) special[static_cast<size_t>(c)] = true;   // [ \ ] ^ _ `
  for (int c = '|'; c <= 0x7f; ++c) special[static_cast<size_t>(c)] = true;  // | } ~ DEL
  for (unsigned char c : std::string_view("&*<")) special[c] = true;
  return special;
}();

bool _is_special(char c) { return SPECIAL_BYTES[static_cast<unsigned char>(c)]; }

// A page's special bytes are found sixty-four at a time, as one bit each:
// a page of text stops the shortcut every sixty bytes or so (mostly at line
// ends), and looking afresh at each stop cost more than the looking itself.
constexpr size_t WINDOW = 64;

#ifdef __SSE2__
// The bytes of `v` from `low` to `high`.
__m128i _in_range(__m128i v, char low, char high) {
  __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
  __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_max_epu8(offset, span), span);
}

uint64_t _special_bits_sse2(const char* p) {
  uint64_t bits = 0;
  for (size_t at = 0; at < WINDOW; at += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    __m128i hit = _mm_or_si128(_in_range(v, 0, 0x1f),
                               _mm_or_si128(_in_range(v, '[', '`'), _in_range(v, '|', 0x7f)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('*')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('<')))));
    bits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << at;
  }
  return bits;
}

// The same thirty-two bytes at a time, on the processors that can (most),
// each byte looked up by its two halves: a bit of the table of its high
// half stands for a range of its low half, so that a byte is special when
// the two lookups share a bit. Half the work of comparing with each range.
__attribute__((target("avx2"))) uint64_t _special_bits_avx2(const char* p) {
  // High halves: 0 and 1 (controls), 2 ("&", "*"), 3 ("<"), 5 ("[" to "_"),
  // 6 ("`"), 7 ("|" to DEL); none from 8 up (the bytes of UTF-8 sequences).
  const __m256i high_table =
      _mm256_setr_epi8(0x01, 0x01, 0x02, 0x04, 0, 0x08, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
                       0x01, 0x02, 0x04, 0, 0x08, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0);
  // Low halves: any for the controls; 6 and A; C; B to F; 0; C to F.
  const __m256i low_table =
      _mm256_setr_epi8(0x11, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01, 0x03, 0x09, 0x2d,
                       0x29, 0x29, 0x29, 0x11, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x01,
                       0x03, 0x09, 0x2d, 0x29, 0x29, 0x29);
  const __m256i half = _mm256_set1_epi8(0x0f);
  uint64_t bits = 0;
  for (size_t at = 0; at < WINDOW; at += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    __m256i high = _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), half));
    __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, half));
    __m256i plain = _mm256_cmpeq_epi8(_mm256_and_si256(high, low), _mm256_setzero_si256());
    bits |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm256_movemask_epi8(plain))) << at;
  }
  return bits;
}

const bool HAS_AVX2 = [] {
  __builtin_cpu_init();  // this runs among the constructors, maybe before the library's own
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

uint64_t _special_bits_one_by_one(const char* p, const char* end) {
  uint64_t bits = 0;
  for (size_t at = 0; at < WINDOW && p + at < end; ++at)
    if (_is_special(p[at])) bits |= uint64_t{1} << at;
  return bits;
}

// One bit for each special byte of the window at `p`; the window may be cut
// short by `end`.
uint64_t _special_bits(const char* p, const char* end) {
#ifdef __SSE2__
  if (end - p >= static_cast<std::ptrdiff_t>(WINDOW))
    return HAS_AVX2 ? _special_bits_avx2(p) : _special_bits_sse2(p);
#endif
  return _special_bits_one_by_one(p, end);
}

// The special bytes of one text, found window by window as the shortcut
// moves through it; it never moves back.
struct SpecialBytes {
  const char* end;
  const char* window;  // where the window in `bits` starts
  uint64_t bits;

  SpecialBytes(const char* begin, const char* end_)
      : end(end_), window(begin), bits(_special_bits(begin, end_)) {}

  // The first special byte at or after `p`, or `end`.
  const char* next(const char* p) {
    while (p < end) {
      size_t at = static_cast<size_t>(p - window);
      if (at < WINDOW) {
        uint64_t ahead = bits >> at;
        if (ahead) return p + __builtin_ctzll(ahead);
        p = window + WINDOW;
      }
      window = p;
      bits = _special_bits(p, end);
    }
    return end;
  }
};

// Whether a line may start with `c` and still be only the text of a
// paragraph (or its next line): no space (indented code, or a marker after
// indentation), no marker of a list, quote, fence, thematic break, setext
// underline or HTML block, no digit (ordered lists).
bool _starts_text_line(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 || c == '!' || c == '[';
}

}  // namespace

bool can_scan_byte_window(ByteWindowScan way) {
  switch (way) {
    case ByteWindowScan::one_by_one:
      return true;
#ifdef __SSE2__
    case ByteWindowScan::sse2:
      return true;
    case ByteWindowScan::avx2:
      return HAS_AVX2;
#endif
    default:
      return false;
  }
}

uint64_t special_bytes_of_window(const char* window, ByteWindowScan way) {
  switch (way) {
#ifdef __SSE2__
    case ByteWindowScan::sse2:
      return _special_bits_sse2(window);
    case ByteWindowScan::avx2:
      if (HAS_AVX2) return _special_bits_avx2(window);
      break;
#endif
    default:
      break;
  }
  return _special_bits_one_by_one(window, window + WINDOW);
}

// The text is of the form when it is paragraphs and ATX headings only, each
// line starting with a letter, "!" or "[" (or "#" and a space for a
// heading), with no byte that could start a code span, HTML, an escape, a
// character reference, emphasis or a table, no reference definition ("]:"),
// and each "[" closed by a "]" on its own line with no bracket between; a
// "](" must be followed by a destination without spaces, brackets or
// parentheses and then ")". In such a text every "[...](...)" is a link (an
// image after "!"), nothing else is, and its target is the destination as
// written, exactly as CommonMark reads it.
std::optional<std::vector<PageLink>> find_plain_text_links(std::string_view from,
                                                           std::string_view body) {
  // md4c skips a byte order mark, after which the first line could be
  // indented code.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Finder finder{from, {}, 0};
  const char* p = body.data();
  const char* end = p + body.size();
  SpecialBytes special(p, end);
  while (p < end) {
    // The start of a line.
    unsigned char first = static_cast<unsigned char>(*p);
    if (first == '\n') {
      ++p;
      continue;
    }
    if (first == '#') {
      size_t hashes = 0;
      while (p + hashes < end && p[hashes] == '#') ++hashes;
      if (hashes > 6 || (p + hashes < end && p[hashes] != ' ' && p[hashes] != '\n'))
        return std::nullopt;
    } else if (!_starts_text_line(first)) {
      return std::nullopt;
    }
    // The rest of the line.
    const char* opener = nullptr;  // the "[" of the bracket pair open on this line
    for (p = special.next(p); p < end && *p != '\n'; p = special.next(p + 1)) {
      if (*p == '[') {
        if (opener) return std::nullopt;
        opener = p;
        continue;
      }
      if (*p != ']') return std::nullopt;
      if (p + 1 < end && p[1] == ':') return std::nullopt;
      if (!opener) continue;  // a "]" alone is text
      bool image = opener > body.data() && opener[-1] == '!';
      opener = nullptr;
      if (p + 1 == end || p[1] != '(') continue;  // "[text]" alone is text
      const char* dest = p + 2;
      const char* q = dest;
      while (q < end && !_is_special(*q) && *q != ' ' && *q != '(' && *q != ')') ++q;
      if (q == end || *q != ')') return std::nullopt;
      finder.add(std::string_view(dest, static_cast<size_t>(q - dest)), image);
      p = q;
    }
    if (opener) return std::nullopt;  // a "[" open to the next line
  }
  return std::move(finder.links);
}

namespace {

bool _is_page_path(std::string_view path) {
  return path.starts_with("pages/") || path.starts_with("posts/");
}

int _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a "%" without two hexadecimal digits stays.
std::string _percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = _hex(s[i + 1])) >= 0 &&
        (lo = _hex(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<PageLink> find_page_links(std::string_view from, std::string_view body) {
  if (body.size() > std::numeric_limits<MD_SIZE>::max() || !_may_hold_checked_links(body))
    return {};
  if (std::optional<std::vector<PageLink>> links = find_plain_text_links(from, body))
    return std::move(*links);
  return parse_page_links(from, body);
}

std::vector<PageLink> parse_page_links(std::string_view from, std::string_view body) {
  if (body.size() > std::numeric_limits<MD_SIZE>::max()) return {};
  MD_PARSER parser{};
  parser.flags = PARSER_FLAGS;
  parser.enter_block = _block;
  parser.leave_block = _block;
  parser.enter_span = _enter_span;
  parser.leave_span = _leave_span;
  parser.text = _text;
  Finder finder{from, {}, 0};
  md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &finder);
  return std::move(finder.links);
}

namespace {

// Where `target`, found in `from`, leads: unchecked and outside are told
// without a path; a page or another file leaves its site-relative path in
// `resolved`. Called for every link of every page, so the buffers it walks
// in are the calling thread's, kept from one call to the next.
LinkPlace::Kind _resolve(std::string_view from, std::string_view target, bool image,
                         std::string& resolved) {
  bool app_form = target.starts_with("#/");
  if (app_form) target.remove_prefix(2);
  target = target.substr(0, std::min(target.find('#'), target.find('?')));
  // Most targets hold no escape: they are walked as written.
  thread_local std::string decoded;
  bool escaped = target.find('%') != std::string_view::npos;
  if (escaped) decoded = _percent_decoded(target);
  std::string_view path = escaped ? std::string_view(decoded) : target;
  if (path.empty()) return LinkPlace::Kind::unchecked;

  bool page = !image && path.ends_with(".md");
  // Folders to walk the path from: the page's own for a relative page link.
  thread_local std::vector<std::string_view> parts;
  parts.clear();
  if (page && !app_form && !_is_page_path(path)) {
    size_t slash = from.rfind('/');
    std::string_view folder = from.substr(0, slash == std::string_view::npos ? 0 : slash);
    for (size_t at = 0; at < folder.size();) {
      size_t slash = std::min(folder.find('/', at), folder.size());
      parts.push_back(folder.substr(at, slash - at));
      at = slash + 1;
    }
  }
  bool climbed_out = false;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = std::min(path.find('/', at), path.size());
    std::string_view part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty())
        climbed_out = true;
      else
        parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  resolved.clear();
  for (std::string_view part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  // The asset check reads "../assets/x.png" as assets/x.png already.
  if (resolved == "assets" || resolved.starts_with("assets/")) return LinkPlace::Kind::unchecked;
  if (climbed_out) return LinkPlace::Kind::outside;
  return page ? LinkPlace::Kind::page : LinkPlace::Kind::file;
}

bool _is_unchecked(std::string_view from, std::string_view target, bool image) {
  thread_local std::string resolved;
  return _resolve(from, target, image, resolved) == LinkPlace::Kind::unchecked;
}

}  // namespace

LinkPlace locate_link(std::string_view from, const PageLink& link) {
  thread_local std::string resolved;
  LinkPlace::Kind kind = _resolve(from, link.target, link.image, resolved);
  if (kind == LinkPlace::Kind::unchecked || kind == LinkPlace::Kind::outside) return {kind, {}};
  return {kind, resolved};
}

}  // namespace ustel
