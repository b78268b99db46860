#include "remote/index_patch.h"

#include <algorithm>
#include <optional>

#include "remote/bunny_fonts.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Positions are byte offsets into the document being patched. What counts
// as markup follows the HTML tokenizer: comments, doctypes and processing
// instructions, the text of <script>, <style> and the other raw-text
// elements, and the text of <textarea> and <title> hold no tags, and a tag
// the document ends inside is no tag at all.
struct Attr {
  std::string name;  // lower case
  size_t start = 0;  // the whitespace before the name
  size_t end = 0;    // just past the value (or the name when it has none)
  bool has_value = false;
  size_t value_start = 0, value_end = 0;  // inside the quotes
};

struct Tag {
  std::string name;  // lower case
  size_t start = 0;  // the '<'
  size_t end = 0;    // just past the '>'
  std::vector<Attr> attrs;
  // The element's text when the tokenizer reads it apart from markup
  // (script, style, textarea, ...): [first, second).
  std::optional<std::pair<size_t, size_t>> text;
};

struct Document {
  std::vector<Tag> tags;                                // start tags, in order
  std::optional<std::pair<size_t, size_t>> head_close;  // the first </head> end tag
  std::optional<size_t> last_body_close;                // where the last </body> end tag starts
};

struct Edit {
  size_t start, end;
  std::string text;
};

char _lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string _lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = _lower_char(c);
  return out;
}

// HTML white space; a carriage return is read as a line feed.
bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool _is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// What ends a tag name: white space, "/" or ">".
bool _ends_name(char c) { return _is_space(c) || c == '/' || c == '>'; }

bool _starts_with_ci(std::string_view s, size_t at, std::string_view prefix) {
  if (at + prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (_lower_char(s[at + i]) != prefix[i]) return false;
  return true;
}

// Whether an end tag of `name` ("</name" and white space, "/" or ">") starts at `at`.
bool _is_end_tag_of(std::string_view html, size_t at, std::string_view name) {
  size_t after = at + 2 + name.size();
  return html.compare(at, 2, "</") == 0 && _starts_with_ci(html, at + 2, name) &&
         after < html.size() && _ends_name(html[after]);
}

// Reads a start or end tag at `pos` ("<" or "</" followed by a letter).
// nullopt when the document ends inside it: the tokenizer drops such a tag.
std::optional<Tag> _read_tag(std::string_view html, size_t pos, bool end_tag) {
  Tag tag;
  tag.start = pos;
  size_t i = pos + (end_tag ? 2 : 1);
  while (i < html.size() && !_ends_name(html[i])) tag.name.push_back(_lower_char(html[i++]));
  while (i < html.size()) {
    size_t before = i;
    while (i < html.size() && (_is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    Attr a;
    a.start = before;
    // The first character belongs to the name whatever it is ("=" too).
    a.name.push_back(_lower_char(html[i++]));
    while (i < html.size() && !_ends_name(html[i]) && html[i] != '=')
      a.name.push_back(_lower_char(html[i++]));
    a.end = i;
    size_t j = i;
    while (j < html.size() && _is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && _is_space(html[j])) ++j;
      if (j >= html.size()) break;
      a.has_value = true;
      if (html[j] == '"' || html[j] == '\'') {
        size_t close = html.find(html[j], j + 1);
        if (close == std::string_view::npos) break;
        a.value_start = j + 1;
        a.value_end = close;
        i = close + 1;
      } else {
        a.value_start = j;
        while (j < html.size() && !_is_space(html[j]) && html[j] != '>') ++j;
        a.value_end = j;
        i = j;
      }
      a.end = i;
    }
    tag.attrs.push_back(std::move(a));
  }
  return std::nullopt;
}

// Past the end of a comment whose "<!--" ends just before `p`: "-->" or
// "--!>", or at once for "<!-->" and "<!--->"; the document's end when open.
size_t _comment_end(std::string_view html, size_t p) {
  if (html.compare(p, 1, ">") == 0) return p + 1;
  if (html.compare(p, 2, "->") == 0) return p + 2;
  size_t a = html.find("-->", p), b = html.find("--!>", p);
  if (a == std::string_view::npos && b == std::string_view::npos) return html.size();
  return a <= b ? a + 3 : b + 4;
}

// Past the ">" that ends a doctype, a processing instruction, a CDATA-like
// section or another bogus comment.
size_t _bogus_comment_end(std::string_view html, size_t p) {
  size_t gt = html.find('>', p);
  return gt == std::string_view::npos ? html.size() : gt + 1;
}

// Where the text of a <script> element starting at `i` ends: at the first
// "</script" outside the escaped sections the tokenizer tracks ("<!--" opens
// one, "-->" closes it; inside one, "<script" opens a part where "</script"
// ends nothing).
size_t _script_text_end(std::string_view html, size_t i) {
  enum class S { data, escaped, escaped_dash, escaped_dash_dash, dbl, dbl_dash, dbl_dash_dash };
  S s = S::data;
  auto letters_from = [&](size_t& j) {
    std::string word;
    while (j < html.size() && _is_alpha(html[j])) word.push_back(_lower_char(html[j++]));
    return word;
  };
  const size_t n = html.size();
  while (i < n) {
    char c = html[i];
    bool in_dbl = s == S::dbl || s == S::dbl_dash || s == S::dbl_dash_dash;
    if (c == '<' && s == S::data) {
      if (_is_end_tag_of(html, i, "script")) return i;
      if (html.compare(i, 4, "<!--") == 0) {
        s = S::escaped_dash_dash;
        i += 4;
      } else {
        ++i;
      }
    } else if (c == '<' && !in_dbl) {
      if (_is_end_tag_of(html, i, "script")) return i;
      size_t j = i + 1;
      s = S::escaped;
      if (j < n && _is_alpha(html[j])) {
        std::string word = letters_from(j);
        if (j < n && _ends_name(html[j])) {
          if (word == "script") s = S::dbl;
          ++j;
        }
      }
      i = j;
    } else if (c == '<') {
      size_t j = i + 1;
      s = S::dbl;
      if (j < n && html[j] == '/') {
        ++j;
        std::string word = letters_from(j);
        if (j < n && _ends_name(html[j])) {
          if (word == "script") s = S::escaped;
          ++j;
        }
      }
      i = j;
    } else if (c == '-' && s != S::data) {
      s = s == S::escaped                                     ? S::escaped_dash
          : s == S::escaped_dash || s == S::escaped_dash_dash ? S::escaped_dash_dash
          : s == S::dbl                                       ? S::dbl_dash
                                                              : S::dbl_dash_dash;
      ++i;
    } else if (c == '>' && (s == S::escaped_dash_dash || s == S::dbl_dash_dash)) {
      s = S::data;
      ++i;
    } else {
      if (s == S::escaped_dash || s == S::escaped_dash_dash) s = S::escaped;
      if (s == S::dbl_dash || s == S::dbl_dash_dash) s = S::dbl;
      ++i;
    }
  }
  return n;
}

// Where the text of a raw-text or RCDATA element ends: its end tag.
size_t _element_text_end(std::string_view html, size_t i, std::string_view name) {
  for (size_t lt = html.find("</", i); lt != std::string_view::npos; lt = html.find("</", lt + 1))
    if (_is_end_tag_of(html, lt, name)) return lt;
  return html.size();
}

// Elements whose text is no markup (with scripting on, as in any browser
// that runs the site's app, <noscript> is one of them).
bool _has_raw_text(std::string_view name) {
  for (std::string_view raw :
       {"style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"})
    if (name == raw) return true;
  return false;
}

Document _read_document(std::string_view html) {
  Document doc;
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    char next = html[lt + 1];
    if (html.compare(lt, 4, "<!--") == 0) {
      i = _comment_end(html, lt + 4);
    } else if (next == '!' || next == '?') {
      i = _bogus_comment_end(html, lt + 2);
    } else if (next == '/') {
      if (lt + 2 >= n) break;
      if (_is_alpha(html[lt + 2])) {
        std::optional<Tag> tag = _read_tag(html, lt, true);
        if (!tag) break;
        if (tag->name == "head" && !doc.head_close) doc.head_close = {tag->start, tag->end};
        if (tag->name == "body") doc.last_body_close = tag->start;
        i = tag->end;
      } else {
        i = html[lt + 2] == '>' ? lt + 3 : _bogus_comment_end(html, lt + 2);
      }
    } else if (_is_alpha(next)) {
      std::optional<Tag> tag = _read_tag(html, lt, false);
      if (!tag) break;
      i = tag->end;
      size_t text_end = i;
      if (tag->name == "script")
        text_end = _script_text_end(html, i);
      else if (_has_raw_text(tag->name))
        text_end = _element_text_end(html, i, tag->name);
      else if (tag->name == "plaintext")
        text_end = n;
      if (text_end != i || tag->name == "script" || _has_raw_text(tag->name))
        tag->text = {i, text_end};
      i = text_end;
      doc.tags.push_back(std::move(*tag));
    } else {
      i = lt + 1;
    }
  }
  return doc;
}

const Attr* _attr(const Tag& tag, std::string_view name) {
  for (const Attr& a : tag.attrs)
    if (a.name == name) return &a;
  return nullptr;
}

std::string _value(std::string_view html, const Attr* a) {
  if (!a || !a->has_value) return {};
  std::string_view v = html.substr(a->value_start, a->value_end - a->value_start);
  while (!v.empty() && _is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && _is_space(v.back())) v.remove_suffix(1);
  return std::string(v);
}

// The URL a src or href names, with a protocol-relative one made https.
std::string _url_of(std::string_view html, const Attr* a) {
  std::string v = _value(html, a);
  if (v.rfind("//", 0) == 0) v = "https:" + v;
  return v;
}

bool _has_rel(std::string_view html, const Tag& tag, std::string_view wanted) {
  std::string rel = _lower(_value(html, _attr(tag, "rel")));
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && _is_space(rel[i])) ++i;
    size_t j = i;
    while (j < rel.size() && !_is_space(rel[j])) ++j;
    if (rel.compare(i, j - i, wanted) == 0 && j > i) return true;
    i = j;
  }
  return false;
}

bool _on_fonts_host(const std::string& url) {
  std::string lower = _lower(url);
  std::string prefix = std::string("https://") + BUNNY_FONTS_HOST;
  if (lower.rfind(prefix, 0) != 0) return false;
  return lower.size() == prefix.size() || lower[prefix.size()] == '/' ||
         lower[prefix.size()] == '?' || lower[prefix.size()] == ':';
}

bool _is_remote(const std::string& url) {
  std::string lower = _lower(url);
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The line around [start, end) when nothing but spaces shares it: from the
// line's first byte to past its line break. Otherwise nullopt.
std::optional<std::pair<size_t, size_t>> _own_line(std::string_view html, size_t start,
                                                   size_t end) {
  size_t a = start;
  while (a > 0 && (html[a - 1] == ' ' || html[a - 1] == '\t')) --a;
  if (a > 0 && html[a - 1] != '\n') return std::nullopt;
  size_t b = end;
  while (b < html.size() && (html[b] == ' ' || html[b] == '\t' || html[b] == '\r')) ++b;
  if (b < html.size() && html[b] != '\n') return std::nullopt;
  return std::make_pair(a, std::min(b + 1, html.size()));
}

std::string _indent_before(std::string_view html, size_t pos) {
  size_t a = pos;
  while (a > 0 && (html[a - 1] == ' ' || html[a - 1] == '\t')) --a;
  return std::string(html.substr(a, pos - a));
}

// The document's own line break: "\r\n" when its first line ends so.
std::string _line_break(std::string_view html) {
  size_t nl = html.find('\n');
  return (nl != std::string_view::npos && nl > 0 && html[nl - 1] == '\r') ? "\r\n" : "\n";
}

std::string _stylesheet_link(const std::string& href) {
  return "<link rel=\"stylesheet\" href=\"" + href + "\">";
}

// The text of an inline <script> or a <style> is left as it is: rewriting
// code is no job for a text patch, and a URL in it may be anything from an
// import to a comparison. Each CDN file it names (in any URL form) is
// reported as still loaded from the network, so the author can see to it.
void _report_inline_mentions(std::string_view html, const Tag& tag, const std::vector<CdnDep>& deps,
                             std::vector<std::string>& remote) {
  if (!tag.text || (tag.name != "script" && tag.name != "style")) return;
  if (tag.name == "script" && _attr(tag, "src")) return;  // its text never runs
  std::string_view text = html.substr(tag.text->first, tag.text->second - tag.text->first);
  for (const CdnDep& dep : deps) {
    std::string_view url = dep.cdn_url;
    size_t slashes = url.find("//");
    if (slashes != std::string_view::npos &&
        text.find(url.substr(slashes)) != std::string_view::npos)
      remote.push_back(dep.cdn_url);
  }
}

std::string _apply(std::string_view html, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& x, const Edit& y) { return x.start < y.start; });
  std::string out;
  size_t at = 0;
  for (const Edit& e : edits) {
    if (e.start < at) continue;  // overlaps an edit already made
    out.append(html.substr(at, e.start - at));
    out += e.text;
    at = e.end;
  }
  out.append(html.substr(at));
  return out;
}

}  // namespace

IndexPatch patch_index_text(std::string_view html, const std::vector<CdnDep>& deps,
                            const std::vector<std::string>& local_font_css) {
  Document doc = _read_document(html);
  std::vector<Edit> edits;
  const std::string eol = _line_break(html);

  // Local font stylesheets the document links already (a patch run before).
  std::vector<std::string> missing_css;
  for (const std::string& css : local_font_css) {
    bool linked = std::any_of(doc.tags.begin(), doc.tags.end(), [&](const Tag& t) {
      if (t.name != "link") return false;
      std::string href = _value(html, _attr(t, "href"));
      return href == css || href == "./" + css;
    });
    if (!linked && std::find(missing_css.begin(), missing_css.end(), css) == missing_css.end())
      missing_css.push_back(css);
  }
  bool fonts_placed = false;

  for (const Tag& tag : doc.tags) {
    const char* url_attr = tag.name == "script" ? "src" : tag.name == "link" ? "href" : nullptr;
    if (!url_attr) continue;
    const Attr* a = _attr(tag, url_attr);
    std::string url = _url_of(html, a);
    if (url.empty()) continue;

    auto dep =
        std::find_if(deps.begin(), deps.end(), [&](const CdnDep& d) { return d.cdn_url == url; });
    if (dep != deps.end()) {
      edits.push_back({a->value_start, a->value_end, dep->rel_dest});
      for (const Attr& other : tag.attrs) {
        if (other.name != "integrity" && other.name != "crossorigin") continue;
        // An attribute that followed this one without white space would
        // otherwise join the one before it into a single name.
        bool joins = other.end < html.size() && !_ends_name(html[other.end]);
        edits.push_back({other.start, other.end, joins ? " " : ""});
      }
      continue;
    }

    if (tag.name == "link" && !local_font_css.empty() && _on_fonts_host(url)) {
      auto line = _own_line(html, tag.start, tag.end);
      if (!fonts_placed && _has_rel(html, tag, "stylesheet") && !missing_css.empty()) {
        // The local stylesheets take the place of the first remote one.
        std::string indent = line ? _indent_before(html, tag.start) : std::string();
        std::string text;
        for (const std::string& css : missing_css) {
          if (!text.empty()) text += line ? eol + indent : std::string(" ");
          text += _stylesheet_link(css);
        }
        edits.push_back({tag.start, tag.end, text});
        fonts_placed = true;
      } else if (line) {
        edits.push_back({line->first, line->second, ""});
      } else if (tag.start == 0 || html[tag.start - 1] != '<') {
        // A "<" just before the link would open a tag with the text after
        // it once the link is gone, and the next run would see markup this
        // one did not: such a link stays.
        edits.push_back({tag.start, tag.end, ""});
      }
    }
  }

  IndexPatch out;
  if (!fonts_placed && !missing_css.empty()) {
    if (doc.head_close) {
      auto [at, head_end] = *doc.head_close;
      auto line = _own_line(html, at, head_end);
      std::string text;
      if (line) {
        // Indented one step deeper than </head>, each on its own line.
        std::string indent = _indent_before(html, at);
        for (const std::string& css : missing_css)
          text += indent + "  " + _stylesheet_link(css) + eol;
        at = line->first;
      } else {
        for (const std::string& css : missing_css) text += _stylesheet_link(css);
      }
      edits.push_back({at, at, text});
    } else {
      out.unlinked_css = missing_css;
    }
  }

  out.html = _apply(html, std::move(edits));

  Document patched = _read_document(out.html);
  for (const Tag& tag : patched.tags) {
    std::string url;
    if (tag.name == "script")
      url = _url_of(out.html, _attr(tag, "src"));
    else if (tag.name == "link" && _has_rel(out.html, tag, "stylesheet"))
      url = _url_of(out.html, _attr(tag, "href"));
    if (_is_remote(url)) out.remote.push_back(url);
    _report_inline_mentions(out.html, tag, deps, out.remote);
  }
  return out;
}

void _patch_index_html(const fs::path& site_path, const std::vector<std::string>& local_font_css,
                       const std::vector<CdnDep>& deps, RemoteFonts fonts) {
  fs::path index = site_path / "index.html";
  // Bytes, not normalised text: lines the patch does not touch keep their
  // own line breaks.
  std::optional<std::string> html = read_file_bytes(index);
  if (!html) throw CommandError{"Cannot read " + index.string()};
  IndexPatch patch = patch_index_text(*html, deps, local_font_css);
  if (patch.html != *html) {
    try {
      write_file_atomic(index, patch.html);
    } catch (const std::exception& e) {
      throw CommandError{"Cannot write " + index.string() + ": " + e.what()};
    }
  }
  if (!patch.unlinked_css.empty()) {
    std::string list;
    for (const std::string& css : patch.unlinked_css) list += (list.empty() ? "" : ", ") + css;
    print_line("Warning: index.html has no </head>; link the font stylesheets yourself: " + list,
               Colour::yellow);
  }
  bool fonts_remote = false;
  for (const std::string& url : patch.remote) {
    if (fonts == RemoteFonts::one_line && _on_fonts_host(url)) {
      fonts_remote = true;
      continue;
    }
    print_line("Warning: index.html still loads " + url + " from the network.", Colour::yellow);
  }
  if (fonts_remote)
    print_line(
        "Warning: web fonts are not installed with ustel; index.html still loads them from " +
            std::string(BUNNY_FONTS_HOST) + " (offline, browsers use fallback fonts).",
        Colour::yellow);
}

std::optional<size_t> last_body_end_tag(std::string_view html) {
  return _read_document(html).last_body_close;
}

}  // namespace ustel
