#include "build/nav_yml.h"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "build/navigation.h"
#include "site/display.h"
#include "site/yaml_reader.h"
#include "site/yaml_scalar.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/console.h"
#include "util/file_digest.h"
#include "util/interrupt.h"
#include "util/parallel.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Where a scalar stands decides which plain texts read back unchanged.
enum class Place {
  emit,   // a section name or page title after "key: ", quoted by the emit rule
  block,  // a code, sort, parent or file after "key: ", written as display text
  key,    // a mapping key at the start of a line
  flow,   // an item inside [...] or {...}
};

// Whether the reader would take this text, written plain, as anything but
// the same text: another kind, or a form it refuses (30 February).
bool _typed_as_other_kind(const std::string& s) {
  ScalarReading r = type_plain_scalar(s);
  return r.outcome != ScalarReading::Outcome::value || !as_text(r.value);
}

// Characters that cannot stand in a plain scalar and need an escape inside
// quotes: controls (line breaks included), the C1 range, the Unicode line and
// paragraph separators, the byte-order mark and the two non-characters.
bool _has_special_character(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
    if (c == 0xe2 && s.compare(i, 3, "\xe2\x80\xa8") == 0) return true;
    if (c == 0xe2 && s.compare(i, 3, "\xe2\x80\xa9") == 0) return true;
    if (c == 0xef && (s.compare(i, 3, "\xef\xbb\xbf") == 0 ||
                      s.compare(i, 3, "\xef\xbf\xbe") == 0 || s.compare(i, 3, "\xef\xbf\xbf") == 0))
      return true;
  }
  return false;
}

bool _is_blank_or_end(const std::string& s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t';
}

// Whether a text written plain at `place` would not read back as one plain
// scalar of the same characters: a file that does not parse, another text,
// or a collection.
bool _plain_misreads(const std::string& s, Place place) {
  if (s.empty()) return true;
  if (s == "<<" || (s == "=" && place != Place::key)) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (s.find('\t') != std::string::npos) return true;
  if (_has_special_character(s)) return true;
  if (std::strchr("[]{},#&*!|>'\"%@`", s.front())) return true;
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && _is_blank_or_end(s, 1))
    return true;
  if (s.back() == ':' || s.find(": ") != std::string::npos || s.find(" #") != std::string::npos)
    return true;
  if (place == Place::flow) {
    if (s.front() == '?' || s.front() == ':') return true;
    if (s.find_first_of(",[]{}") != std::string::npos) return true;
  }
  return false;
}

// Whether a text written plain at `place` would read back as anything but
// the same text (another kind, another text, or a file that does not parse).
bool _needs_quotes(const std::string& s, Place place) {
  return _plain_misreads(s, place) || _typed_as_other_kind(s);
}

// Whether a display text written plain reads back as a value with the same
// display text, of whatever kind (2024-01-05 as a date, 8 as an integer).
bool _plain_keeps_display_text(const std::string& s) {
  if (_plain_misreads(s, Place::emit)) return false;
  ScalarReading r = type_plain_scalar(s);
  return r.outcome == ScalarReading::Outcome::value && display_text(r.value) == s;
}

// The emit rule: texts with a colon, a quote or a "#", and the words true,
// false and null in any case, are always quoted.
bool _emit_wants_quotes(const std::string& s) {
  if (s.find_first_of(":\"'#") != std::string::npos) return true;
  if (s.size() == 4 || s.size() == 5) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true" || lower == "false" || lower == "null";
  }
  return false;
}

void _append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*X", prefix, digits, value);
  out += buf;
}

// A double-quoted scalar: backslash and double quote escaped, characters
// that YAML would fold or refuse written as escapes, everything else as is
// (a tab may stand inside quotes).
void _append_quoted(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      _append_hex(out, "\\x", c, 2);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      _append_hex(out, "\\x", static_cast<unsigned char>(s[i + 1]), 2);
      ++i;
    } else if (c == 0xe2 &&
               (s.compare(i, 3, "\xe2\x80\xa8") == 0 || s.compare(i, 3, "\xe2\x80\xa9") == 0)) {
      _append_hex(out, "\\u", s[i + 2] == '\xa8' ? 0x2028 : 0x2029, 4);
      i += 2;
    } else if (c == 0xef && s.compare(i, 3, "\xef\xbb\xbf") == 0) {
      out += "\\uFEFF";
      i += 2;
    } else if (c == 0xef &&
               (s.compare(i, 3, "\xef\xbf\xbe") == 0 || s.compare(i, 3, "\xef\xbf\xbf") == 0)) {
      out += s[i + 2] == '\xbe' ? "\\uFFFE" : "\\uFFFF";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// A float in a form the reader types as the same float: its display text,
// with ".0" before a bare exponent (1e-05 alone would be text), and the YAML
// names of the special values.
std::string _float_form(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string s = format_float(d);
  if (s.find('.') == std::string::npos) {
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos)
      s += ".0";
    else
      s.insert(e, ".0");
  }
  return s;
}

// Writes a value so that reading the line back gives the same value (for a
// name or title, the same display text): the display text wherever that
// already reads back the same, otherwise a quoted text, a YAML number form,
// or a flow collection.
void _append_scalar(std::string& out, const Value& v, Place place) {
  if (place == Place::emit && !as_text(v)) {
    // A section name or title that is not text (a hand-written yes, a date)
    // is written as its display text under the emit rule: the site's
    // application takes names as text, and so does the next build (True
    // becomes the text "True"), with the same display text. Display texts
    // that would not read back plain at all (a set {a, b} would be a
    // mapping) are quoted too.
    if (is_null(v)) return;
    std::string s = display_text(v);
    if (_emit_wants_quotes(s) || !_plain_keeps_display_text(s))
      _append_quoted(out, s);
    else
      out += s;
    return;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if ((place == Place::emit && _emit_wants_quotes(x)) || _needs_quotes(x, place))
            _append_quoted(out, x);
          else
            out += x;
        } else if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "True" : "False";
        } else if constexpr (std::is_same_v<T, double>) {
          out += _float_form(x);
        } else if constexpr (std::is_same_v<T, SequencePtr>) {
          out += '[';
          for (size_t i = 0; i < x->size(); ++i) {
            if (i) out += ", ";
            _append_scalar(out, (*x)[i], Place::flow);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, MappingPtr>) {
          out += '{';
          for (size_t i = 0; i < x->items.size(); ++i) {
            if (i) out += ", ";
            _append_scalar(out, x->items[i].first, Place::flow);
            out += ": ";
            _append_scalar(out, x->items[i].second, Place::flow);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, SetPtr>) {
          out += "!!set {";
          for (size_t i = 0; i < x->items.size(); ++i) {
            if (i) out += ", ";
            _append_scalar(out, x->items[i], Place::flow);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, Binary>) {
          out += "!!binary \"" + base64_encode(x.bytes) + "\"";
        } else {
          // Integers, dates and timestamps read back from their display text.
          out += display_text(v);
        }
      },
      v.v);
}

void _append_line(std::string& out, std::string_view head, const Value& v, Place place) {
  out += head;
  _append_scalar(out, v, place);
  out += '\n';
}

const Value& _member_or(const Mapping& m, std::string_view key, const Value& fallback) {
  const Value* v = find_member(m, key);
  return v ? *v : fallback;
}

// One "key: value" line of a nested mapping. YAML reads a key written in
// line only up to 1024 characters; a longer one takes the explicit "? " form.
void _append_pair(std::string& out, const Value& key, const Value& value, Place place) {
  std::string written;
  _append_scalar(written, key, Place::key);
  if (written.size() <= 1000) {
    out += "      " + written;
    _append_line(out, ": ", value, place);
  } else {
    out += "      ? " + written + "\n";
    _append_line(out, "      : ", value, place);
  }
}

void _append_section(std::string& out, const Mapping& s) {
  static const Value hundred = make_integer(100);
  static const Value visible = Value("visible");
  static const Value none;
  const Value& code = _member_or(s, "code", none);
  _append_line(out, "  - code: ", code, Place::block);
  _append_line(out, "    defaultname: ", _member_or(s, "defaultname", code), Place::emit);
  _append_line(out, "    sort: ", _member_or(s, "sort", hundred), Place::block);
  const Value* parent = find_member(s, "parent");
  if (is_set(parent)) {
    _append_line(out, "    parent: ", *parent, Place::block);
    _append_line(out, "    parent-sort: ", _member_or(s, "parent-sort", hundred), Place::block);
  }
  _append_line(out, "    pagesvisibility: ", _member_or(s, "pagesvisibility", visible),
               Place::block);
  const Value* names = find_member(s, "categorynames");
  const Mapping* name_map = names ? as_mapping(*names) : nullptr;
  if (name_map && !name_map->items.empty()) {
    out += "    categorynames:\n";
    for (const auto& [key, value] : name_map->items) _append_pair(out, key, value, Place::emit);
  }
  out += '\n';
}

void _append_page(std::string& out, const Mapping& p, bool categories_use) {
  static const Value none;
  _append_line(out, "  - file: ", _member_or(p, "file", none), Place::block);
  _append_line(out, "    title: ", _member_or(p, "title", none), Place::emit);
  const Value* section_id = find_member(p, "section-id");
  if (is_set(section_id)) _append_line(out, "    section-id: ", *section_id, Place::block);
  _append_line(out, "    sort: ", _member_or(p, "sort", none), Place::block);
  if (categories_use) {
    const Value* variants = find_member(p, "variants");
    const Sequence* codes = variants ? as_sequence(*variants) : nullptr;
    if (codes && !codes->empty()) {
      out += "    variants: [";
      for (size_t i = 0; i < codes->size(); ++i) {
        if (i) out += ", ";
        _append_scalar(out, (*codes)[i], Place::flow);
      }
      out += "]\n";
    }
    const Value* titles = find_member(p, "titles");
    const Mapping* title_map = titles ? as_mapping(*titles) : nullptr;
    if (title_map && !title_map->items.empty()) {
      out += "    titles:\n";
      for (const auto& [code, title] : title_map->items)
        _append_pair(out, code, title, Place::emit);
    }
  }
  out += '\n';
}

// The problem with nav.yml's `bytes`, or nullopt with each mapping item of
// its `sections` and of its `pages` handed to `take`, in order, as
// take(false, item) and take(true, item).
template <typename Take>
std::optional<std::string> _take_in(const std::string& bytes, Take take) {
  if (!is_valid_utf8(bytes)) return std::string("the file is not valid UTF-8");
  YamlResult parsed = read_yaml(normalise_line_endings(bytes));
  if (auto error = std::get_if<YamlError>(&parsed)) return error->description;

  // A top level that is not a mapping, and lists that are not sequences,
  // hold nothing to keep.
  const Mapping* top = as_mapping(std::get<Value>(parsed));
  if (!top) return std::nullopt;
  for (bool pages : {false, true}) {
    const Value* list = find_member(*top, pages ? "pages" : "sections");
    const Sequence* items = list ? as_sequence(*list) : nullptr;
    if (!items) continue;
    for (const Value& item : *items)
      if (as_mapping(item)) take(pages, item, items->size());
  }
  return std::nullopt;
}

// The lists whole (for `view`), or as a build merges them: the previous
// pages' titles and variants, most of the file, are left in the parsed
// document, which goes as soon as the reading is done.
std::optional<std::string> _take_in(const std::string& bytes, ExistingNav& nav) {
  return _take_in(bytes, [&nav](bool pages, const Value& item, size_t count) {
    std::vector<Value>& into = pages ? nav.pages : nav.sections;
    into.reserve(count);
    into.push_back(item);
  });
}

std::optional<std::string> _take_in(const std::string& bytes, NavToMerge& nav) {
  return _take_in(bytes, [&nav](bool pages, const Value& item, size_t count) {
    if (!pages) {
      nav.sections.reserve(count);
      nav.sections.push_back(item);
    } else {
      nav.pages.reserve(count);
      nav.pages.push_back(existing_page_of(item));
    }
  });
}

// The problem with a nav.yml that exists but cannot be taken in, or nullopt
// with the lists filled. `bytes` receives the file's bytes when they could be
// read.
template <typename Nav>
std::optional<std::string> _read_existing(const fs::path& site_path, Nav& nav,
                                          std::optional<std::string>& bytes) {
  fs::path path = site_path / "nav.yml";
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  bytes = read_file_bytes(path);
  if (!bytes) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    int err = errno;
    if (f) {
      char c;
      if (std::fread(&c, 1, 1, f) == 0 && std::ferror(f)) err = errno;
      std::fclose(f);
    }
    return err ? std::string(std::strerror(err)) : std::string("the file could not be read");
  }
  return _take_in(*bytes, nav);
}

// Keeps a nav.yml that could not be taken in as nav.yml.bak (replacing an
// older one) before it is replaced: every hand edit in it would be lost
// otherwise. `bytes` are its bytes; a file that could not be read at all is
// linked under the new name instead. When no copy can be made the build stops
// here, with the file untouched.
fs::path _keep_backup(const fs::path& nav, const std::optional<std::string>& bytes) {
  fs::path backup = nav;
  backup += ".bak";
  if (bytes)
    write_file_atomic(backup, *bytes);
  else
    link_file_atomic(nav, backup);
  return backup;
}

}  // namespace

ExistingNavRead read_existing_nav(const fs::path& site_path) {
  ExistingNavRead read;
  read.problem = _read_existing(site_path, read.nav, read.bytes);
  if (read.problem) {
    read.nav = {};
  } else {
    if (read.bytes) read.digest = XXH3_64bits(read.bytes->data(), read.bytes->size());
    read.bytes.reset();
  }
  return read;
}

// Pages per piece of nav.yml written on one thread.
constexpr size_t PAGES_PER_PIECE = 2048;

ExistingNavRead read_nav_bytes(std::string bytes) {
  ExistingNavRead read;
  read.problem = _take_in(bytes, read.nav);
  if (read.problem) {
    read.nav = {};
    read.bytes = std::move(bytes);
  } else {
    read.digest = XXH3_64bits(bytes.data(), bytes.size());
  }
  return read;
}

ExistingNavRead read_nav_written(const std::string& bytes, const PageNavMemo& memo) {
  static constexpr std::string_view PAGES = "pages:\n";
  const std::vector<size_t>& cuts = memo.written_cuts;
  const uint64_t digest = XXH3_64bits(bytes.data(), bytes.size());
  bool in_pieces = memo.written_nav && *memo.written_nav == digest && cuts.size() >= 2 &&
                   cuts[0] <= bytes.size() && bytes.compare(cuts[0], PAGES.size(), PAGES) == 0 &&
                   cuts[1] == cuts[0] + PAGES.size();
  for (size_t i = 2; in_pieces && i < cuts.size(); ++i)
    in_pieces = cuts[i - 1] < cuts[i] && cuts[i] < bytes.size();
  if (!in_pieces) return read_nav_bytes(bytes);
  // Each piece is whole page blocks, which stand alone in YAML as they do
  // in the file (no anchors, nothing that runs on past a block): read under
  // the same "pages:" line, they give the same items as the whole text.
  ExistingNavRead read;
  read.problem = _take_in(bytes.substr(0, cuts[0]), read.nav);  // the sections, no pages
  read.nav.pages.reserve((cuts.size() - 1) * PAGES_PER_PIECE);
  std::string piece;
  for (size_t i = 1; i < cuts.size() && !read.problem; ++i) {
    size_t end = i + 1 < cuts.size() ? cuts[i + 1] : bytes.size();
    piece.assign(PAGES);
    piece.append(bytes, cuts[i], end - cuts[i]);
    read.problem = _take_in(piece, read.nav);
  }
  // The whole text reports a problem as it always has.
  if (read.problem) return read_nav_bytes(bytes);
  read.digest = digest;
  return read;
}

ExistingNav read_nav_yml_quietly(const fs::path& site_path) {
  ExistingNav nav;
  std::optional<std::string> bytes;
  if (_read_existing(site_path, nav, bytes)) return {};
  return nav;
}

std::string _emit_value(const Value& v) {
  std::string out;
  _append_scalar(out, v, Place::emit);
  return out;
}

// The memo's entry that `page`, the k-th of the pages, is, if any: its text
// can be kept with it. Pages made with the memo stand in its order; any
// others are written without it.
KeptPageEntry* _kept_for(PageNavMemo& memo, size_t k, const Mapping& page) {
  if (k < memo.order.size() && as_mapping(memo.order[k]->entry) == &page) return memo.order[k];
  return nullptr;
}

std::string generate_nav_yml(const std::vector<Value>& sections, const std::vector<Value>& pages,
                             bool categories_use, PageNavMemo* memo) {
  std::string out;
  // Room for the head; the pages' room is judged from the first of them.
  out.reserve(256 + sections.size() * 128);
  out +=
      "# nav.yml \xe2\x80\x94 generated by ustel\n"
      "# Manual edits to section metadata (defaultname, sort, parent, parent-sort,\n"
      "# pagesvisibility, categorynames) are preserved on rebuild.\n"
      "\n"
      "sections:\n";
  if (sections.empty())
    out += "  # (none yet \xe2\x80\x94 add section-id to page frontmatter to auto-create)\n";
  for (const Value& s : sections)
    if (const Mapping* m = as_mapping(s)) _append_section(out, *m);
  if (memo) memo->written_cuts.assign(1, out.size());
  out += "pages:\n";
  if (pages.empty()) out += "  # (no pages)\n";
  // Page blocks stand alone: pieces of them are written on every core and
  // joined in order.
  size_t pieces = (pages.size() + PAGES_PER_PIECE - 1) / PAGES_PER_PIECE;
  std::vector<std::string> texts(pieces);
  const size_t workers = worker_count();
  run_in_order(
      pieces, workers, std::min(pieces, 4 * workers),  // a few pieces ahead, not all

      [&](size_t i) {
        size_t end = std::min(pages.size(), (i + 1) * PAGES_PER_PIECE);
        std::string& text = texts[i];
        // Room for a little more than a typical block (about 200 bytes with
        // three languages, 115 without): a piece that outgrows its room
        // takes twice as much, and several are held at once.
        text.reserve((end - i * PAGES_PER_PIECE) * (categories_use ? 256 : 144));
        for (size_t k = i * PAGES_PER_PIECE; k < end; ++k) {
          const Mapping* m = as_mapping(pages[k]);
          if (!m) continue;
          KeptPageEntry* kept = memo ? _kept_for(*memo, k, *m) : nullptr;
          if (!kept) {
            _append_page(text, *m, categories_use);
          } else {
            if (kept->block.empty()) _append_page(kept->block, *m, categories_use);
            text += kept->block;
          }
        }
      },
      [&](size_t i) {
        if (out.size() + texts[i].size() > out.capacity()) {
          // The text takes room for what the pages should take at the pace
          // of those written so far, not twice its size (which reserve()
          // gives a string that has room already): on a large site it is
          // megabytes, and it is kept to the end of the build.
          size_t done = std::min(pages.size(), (i + 1) * PAGES_PER_PIECE);
          size_t made = out.size() + texts[i].size();
          std::string larger;
          larger.reserve(made / done * pages.size() + made / 16 + 4096);
          larger += out;
          out.swap(larger);
        }
        if (memo) memo->written_cuts.push_back(out.size());
        out += texts[i];
        std::string().swap(texts[i]);
      });
  // Lines are joined with "\n": nothing follows the last one.
  out.pop_back();
  return out;
}

namespace {

// Whether the file at `old` (nullptr: none) holds the bytes `read` was
// taken from (no bytes: there was no file, or one that could not be read).
// Known by its digest, it is digested as it is read, not held whole.
bool _is_as_read(const ExistingNavRead& read, const fs::path* old) {
  if (read.digest) {
    std::optional<FileDigest> now = old ? digest_file(*old) : std::nullopt;
    return now && now->complete && now->digest == *read.digest;
  }
  std::optional<std::string> bytes = old ? read_file_bytes(*old) : std::nullopt;
  if (read.bytes) return bytes && *bytes == *read.bytes;
  return !bytes;
}

// A nav.yml saved meanwhile is read again and merged anew, this often at
// most; then the file is replaced as a build a moment later would.
constexpr int NAV_TRIES = 3;

}  // namespace

NavigationResult run_navigation_stage(NavigationInputs in) {
  NavigationResult out;
  ExistingNavRead read = in.previous ? std::move(*in.previous) : read_existing_nav(in.site_path);
  for (int attempt = 1;; ++attempt) {
    if (read.problem) {
      // The copy is made before the warning is printed, so that the warning
      // can say where it is; one problem, one warning (--strict counts them).
      fs::path backup = _keep_backup(in.site_path / "nav.yml", read.bytes);
      print_line("Warning: could not parse nav.yml (" + *read.problem + "); starting fresh.\n" +
                     "The old nav.yml was kept as " + backup.string() + ".",
                 Colour::yellow);
    }
    const NavToMerge& existing = read.nav;

    std::vector<const ContentRecord*> primaries;
    primaries.reserve(in.page_groups.size());
    for (const VariantGroup& group : in.page_groups)
      primaries.push_back(&select_primary(group, in.cat.default_code));

    MergedSections merged = merge_sections(primaries, existing.sections);
    out.sections = std::move(merged.sections);
    out.auto_created = std::move(merged.auto_created);
    PageNavMemo* memo = in.memo;
    // The previous nav.yml is the memo's own last text when their digests
    // agree: its pages are then the memo's entries, in its order.
    bool existing_from_memo =
        memo && memo->written_nav && read.digest && *memo->written_nav == *read.digest;
    if (memo) memo->written_nav.reset();
    out.page_nav =
        build_page_nav_from(in.page_groups, existing.pages, in.cat.use, in.cat.default_code, memo,
                            in.group_changes, existing_from_memo);
    // What was taken of the previous nav.yml (on a large site a file and a
    // sort for each of tens of thousands of pages) is done with: it goes
    // while the text is made and written. Its digest and bytes stay, to tell
    // whether it was saved meanwhile.
    std::future<void> dropped = free_beside(std::move(read.nav));
    read.nav = NavToMerge{};

    out.nav_yml = generate_nav_yml(out.sections, out.page_nav, in.cat.use, memo);
    // An author may save nav.yml while the build runs: that save is never
    // replaced by a merge made without it.
    AtomicFile file = begin_file(in.site_path / "nav.yml");
    append_to_file(file, out.nav_yml);
    if (attempt == NAV_TRIES) {
      commit_file(file);
    } else if (!commit_file_if_at(
                   file, [&read](const fs::path* old) { return _is_as_read(read, old); })) {
      read = read_existing_nav(in.site_path);
      continue;
    }
    if (memo) memo->written_nav = XXH3_64bits(out.nav_yml.data(), out.nav_yml.size());
    print_line("  Wrote nav.yml");
    return out;
  }
}

}  // namespace ustel
