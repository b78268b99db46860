#include "remote/index_patch.h"

#include <algorithm>
#include <optional>

#include "remote/bunny_fonts.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Positions are byte offsets into the document being patched.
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
};

struct Document {
  std::vector<Tag> tags;  // start tags, in order
  std::vector<std::pair<size_t, size_t>> comments;
  std::optional<size_t> head_close;  // position of "</head"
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

bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool _is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool _starts_with_ci(std::string_view s, size_t at, std::string_view prefix) {
  if (at + prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (_lower_char(s[at + i]) != prefix[i]) return false;
  return true;
}

size_t _find_ci(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= s.size(); ++i)
    if (_starts_with_ci(s, i, needle)) return i;
  return std::string_view::npos;
}

// Reads a start tag at `pos` ('<' followed by a letter). Returns the tag with
// `end` at the document's end when it is never closed.
Tag _read_tag(std::string_view html, size_t pos) {
  Tag tag;
  tag.start = pos;
  size_t i = pos + 1;
  while (i < html.size() && !_is_space(html[i]) && html[i] != '>' && html[i] != '/')
    tag.name.push_back(_lower_char(html[i++]));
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
    while (i < html.size() && !_is_space(html[i]) && html[i] != '>' && html[i] != '/' &&
           html[i] != '=')
      a.name.push_back(_lower_char(html[i++]));
    if (a.name.empty()) a.name.push_back(html[i++]);  // a stray '=' reads as a name
    a.end = i;
    size_t j = i;
    while (j < html.size() && _is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && _is_space(html[j])) ++j;
      a.has_value = true;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        size_t close = html.find(html[j], j + 1);
        if (close == std::string_view::npos) close = html.size();
        a.value_start = j + 1;
        a.value_end = close;
        i = std::min(close + 1, html.size());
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
  tag.end = html.size();
  return tag;
}

// The start tags of the document outside comments, scripts and styles (their
// content is not markup), and where its comments lie.
Document _read_document(std::string_view html) {
  Document doc;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t close = html.find("-->", lt + 4);
      size_t end = close == std::string_view::npos ? html.size() : close + 3;
      doc.comments.emplace_back(lt, end);
      i = end;
    } else if (lt + 1 < html.size() && _is_alpha(html[lt + 1])) {
      Tag tag = _read_tag(html, lt);
      i = tag.end;
      if (tag.name == "script" || tag.name == "style") {
        size_t close = _find_ci(html, "</" + tag.name, i);
        i = close == std::string_view::npos ? html.size() : close;
      }
      doc.tags.push_back(std::move(tag));
    } else {
      if (!doc.head_close && _starts_with_ci(html, lt, "</head")) doc.head_close = lt;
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

bool _url_char(char c) {
  return !(_is_space(c) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == '(' ||
           c == ')');
}

bool _inside(const std::vector<std::pair<size_t, size_t>>& ranges, size_t pos) {
  for (const auto& [a, b] : ranges)
    if (pos >= a && pos < b) return true;
  return false;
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
  std::vector<std::pair<size_t, size_t>> edited;  // ranges the text pass must not touch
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
      for (const Attr& other : tag.attrs)
        if (other.name == "integrity" || other.name == "crossorigin")
          edits.push_back({other.start, other.end, ""});
      edited.emplace_back(tag.start, tag.end);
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
      } else {
        edits.push_back({tag.start, tag.end, ""});
      }
      edited.emplace_back(tag.start, tag.end);
    }
  }

  IndexPatch out;
  if (!fonts_placed && !missing_css.empty()) {
    if (doc.head_close) {
      size_t at = *doc.head_close;
      size_t gt = html.find('>', at);
      auto line = _own_line(html, at, gt == std::string_view::npos ? html.size() : gt + 1);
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

  // Other mentions of the CDN files: module imports, import maps.
  for (const CdnDep& dep : deps) {
    for (size_t pos = html.find(dep.cdn_url); pos != std::string_view::npos;
         pos = html.find(dep.cdn_url, pos + 1)) {
      size_t end = pos + dep.cdn_url.size();
      if (_inside(doc.comments, pos) || _inside(edited, pos)) continue;
      if (pos > 0 && _url_char(html[pos - 1]) && html[pos - 1] != '=') continue;
      if (end < html.size() && _url_char(html[end])) continue;
      edits.push_back({pos, end, "./" + dep.rel_dest});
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
  }
  return out;
}

void _patch_index_html(const fs::path& site_path, const std::vector<std::string>& local_font_css,
                       const std::vector<CdnDep>& deps) {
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
  for (const std::string& url : patch.remote)
    print_line("Warning: index.html still loads " + url + " from the network.", Colour::yellow);
}

}  // namespace ustel
