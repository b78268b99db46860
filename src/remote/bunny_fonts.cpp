/*
 * Turns the font names in a theme document into stylesheets and font files stored under the site.
 * The theme's value tree is walked into a list of families, each with a slug and a weight list,
 * and families with equal slugs are merged. For each family the service's stylesheet is fetched,
 * its url(...) references are checked and rewritten to local names, then the font files are
 * written and the stylesheet last. Doubtful theme input only prints a warning, while a failed
 * download or an unexpected stylesheet throws CommandError and ends the run.
 */
#include "remote/bunny_fonts.h"

#include <algorithm>
#include <array>
#include <set>

#include "remote/cdn_deps.h"
#include "site/display.h"
#include "site/theme_path.h"
#include "site/yaml_reader.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Plain range tests do not depend on the locale and are defined for negative char values, so bytes
// of non-ASCII text are simply not alphanumeric.
bool _is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char _ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string _lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), _ascii_lower);
  return out;
}

// The result is a view into `s`, so the text behind it must outlive the result. Blank input gives
// an empty view.
std::string_view _trim(std::string_view s) {
  const char* ws = " \t\n\r\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool _ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The suffix test has no word boundary: "heading_font" becomes "heading-font" and matches, and so
// does "bodyfont", while "font_size" does not. A key that is not text never matches.
bool _is_font_key(const Value& key) {
  const std::string* text = as_text(key);
  if (!text) return false;
  std::string k = _lower(*text);
  std::replace(k.begin(), k.end(), '_', '-');
  for (std::string_view suffix : {"font", "fonts", "font-family", "font-families", "fontfamily"})
    if (_ends_with(k, suffix)) return true;
  return false;
}

// CSS generic families and keywords: the browser supplies these itself.
bool _is_generic_family(const std::string& lower_name) {
  static const std::set<std::string> generic = {
      "serif",     "sans-serif", "monospace",     "cursive",       "fantasy",
      "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace",  "ui-rounded",
      "math",      "emoji",      "fangsong",      "inherit",       "initial",
      "unset",     "revert",     "revert-layer",  "-apple-system", "blinkmacsystemfont"};
  return generic.count(lower_name) > 0;
}

// "400,700i": three-digit weights, each optionally italic.
bool _valid_weights(std::string_view w) {
  if (w.empty()) return false;
  size_t i = 0;
  while (true) {
    if (i + 3 > w.size()) return false;
    for (size_t j = i; j < i + 3; ++j)
      if (w[j] < '0' || w[j] > '9') return false;
    i += 3;
    if (i < w.size() && w[i] == 'i') ++i;
    if (i == w.size()) return true;
    if (w[i] != ',') return false;
    ++i;
  }
}

// "JetBrains Mono" -> "jetbrains-mono"; empty when the name holds anything
// but ASCII letters, digits, spaces and hyphens.
std::string _slug(std::string_view name) {
  std::string slug;
  for (char c : name) {
    if (_is_ascii_alnum(c)) {
      slug.push_back(_ascii_lower(c));
    } else if (c == ' ' || c == '-') {
      // Runs of spaces and hyphens collapse to one hyphen and leading ones are dropped, so two
      // spellings that differ only in spacing give the same slug and are merged. The slug also
      // serves as a folder name, a file name and part of a URL.
      if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    } else {
      return {};
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

// Appends the first family of `text` to `out`, or merges its weights into the entry that has the
// same slug. Generic names return silently; names or weights that do not fit print a warning.
void _add_family(std::vector<FontFamily>& out, const std::string& text) {
  // Only the first family of a CSS font list: the others are fallbacks.
  std::string_view first = _trim(std::string_view(text).substr(0, text.find(',')));
  std::string_view weights;
  if (size_t colon = text.find(':'); colon != std::string::npos) {
    // "Inter:400,700" carries its own weight list (which contains commas).
    first = _trim(std::string_view(text).substr(0, colon));
    weights = _trim(std::string_view(text).substr(colon + 1));
  }
  // The size test keeps a lone quote character from counting as a quoted pair. '"JetBrains Mono",
  // monospace' is cut at the comma and then unquoted to JetBrains Mono.
  if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'') &&
      first.back() == first.front())
    first = _trim(first.substr(1, first.size() - 2));
  // Tested after unquoting, so a quoted "serif" is skipped too. A list that starts with a generic
  // name yields nothing, even if a real family follows it.
  if (first.empty() || _is_generic_family(_lower(first))) return;
  std::string slug = _slug(first);
  // A bad weight list rejects the whole family instead of falling back to the default:
  // "Inter:bold" is skipped with a warning. An empty list, as in "Inter:", is accepted and gets
  // the default weights.
  if (slug.empty() || (!weights.empty() && !_valid_weights(weights))) {
    print_line("Warning: Not a font family name in the theme, skipped: " + quote_text(text),
               Colour::yellow);
    return;
  }
  std::string w = weights.empty() ? std::string(DEFAULT_FONT_WEIGHTS) : std::string(weights);
  for (FontFamily& f : out) {
    if (f.slug != slug) continue;
    // Same family named twice: ask once for every weight either names.
    size_t start = 0;
    while (start <= w.size()) {
      size_t end = w.find(',', start);
      if (end == std::string::npos) end = w.size();
      std::string one = w.substr(start, end - start);
      // The commas around both sides make this a match of whole entries. Merging "400,700" into
      // "400,700i" finds 400, but 700 does not match 700i, so the result is "400,700i,700".
      std::string list = "," + f.weights + ",";
      if (list.find("," + one + ",") == std::string::npos) f.weights += "," + one;
      start = end + 1;
    }
    return;
  }
  out.push_back({std::string(first), slug, w});
}

// Sequence items that are not text are ignored, as are values of other kinds.
void _add_family_value(std::vector<FontFamily>& out, const Value& v) {
  if (const std::string* t = as_text(v)) {
    _add_family(out, *t);
  } else if (const Sequence* seq = as_sequence(v)) {
    for (const Value& item : *seq)
      if (const std::string* t = as_text(item)) _add_family(out, *t);
  }
}

void _collect_families(std::vector<FontFamily>& out, const Value& v) {
  if (const Mapping* m = as_mapping(v)) {
    for (const auto& [key, value] : m->items) {
      if (_is_font_key(key)) {
        if (const Mapping* inner = as_mapping(value)) {
          // fonts: {body: Inter, heading: Lora}
          for (const auto& member : inner->items) _add_family_value(out, member.second);
        } else {
          _add_family_value(out, value);
        }
      }
      // Recursion goes on below font keys as well, so a matching key nested there is found. A name
      // reached twice this way adds no second entry, since _add_family merges by slug.
      _collect_families(out, value);
    }
  } else if (const Sequence* seq = as_sequence(v)) {
    for (const Value& item : *seq) _collect_families(out, item);
  }
}

// Accepts a bare name only: no slash can pass, and a leading dot is refused, so the name stays
// inside its family folder. The dot required here is also what the renaming in localise_font_css
// relies on.
bool _is_font_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name)
    if (!_is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = _lower(name.substr(dot + 1));
  static const std::array<const char*, 6> font_exts = {"woff2", "woff", "ttf", "otf", "eot", "svg"};
  return std::find_if(font_exts.begin(), font_exts.end(),
                      [&](const char* e) { return ext == e; }) != font_exts.end();
}

// The absolute https URL of a font reference, or empty when it does not lie
// on the fonts host.
std::string _font_url_on_host(std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '\\' || c == '<' ||
        c == '>' || c == 0x7f)
      return {};
  std::string_view rest;
  std::string lower = _lower(ref);
  if (lower.rfind("https://", 0) == 0) {
    rest = ref.substr(8);
  } else if (lower.rfind("//", 0) == 0) {
    // This must be tested before the single "/" below, which would otherwise take "//host/path"
    // for a path on the fonts host.
    rest = ref.substr(2);
  } else if (!ref.empty() && ref.front() == '/') {
    return std::string("https://") + BUNNY_FONTS_HOST + std::string(ref);
  } else {
    return {};
  }
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string authority = _lower(rest.substr(0, slash));
  // The whole authority is compared, so user info or another port in front of the path makes it
  // differ. The result is rebuilt without ":443", which gives both spellings the same URL and one
  // download.
  if (authority != BUNNY_FONTS_HOST && authority != std::string(BUNNY_FONTS_HOST) + ":443")
    return {};
  return std::string("https://") + BUNNY_FONTS_HOST + std::string(rest.substr(slash));
}

// The last path segment of an absolute URL, without query or fragment.
std::string _url_file_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<FontFamily> theme_font_families(const Value& theme) {
  std::vector<FontFamily> out;
  _collect_families(out, theme);
  return out;
}

std::string bunny_css_url(const FontFamily& family) {
  return std::string("https://") + BUNNY_FONTS_HOST + "/css?family=" + family.slug + ":" +
         family.weights;
}

// Copies the text through in one pass, replacing url(...) tokens as they are met. It fetches
// nothing itself: the caller downloads what `files` lists.
LocalFontCss localise_font_css(std::string_view css, const std::string& css_url,
                               const std::string& local_dir) {
  LocalFontCss out;
  std::set<std::string> names_taken;
  size_t i = 0;
  while (i < css.size()) {
    // Comments are copied whole, so a url( inside one is neither rewritten nor checked. An
    // unclosed comment runs to the end of the text.
    if (css.compare(i, 2, "/*") == 0) {
      size_t end = css.find("*/", i + 2);
      end = (end == std::string_view::npos) ? css.size() : end + 2;
      out.css.append(css.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 4 > css.size() || _lower(css.substr(i, 4)) != "url(") {
      out.css.push_back(css[i++]);
      continue;
    }
    // url( ws* "quoted" ws* ) or url( ws* bare ws* ): a quoted URL may hold ')'.
    size_t open = i + 4;
    while (open < css.size() &&
           std::string_view(" \t\n\r\f").find(css[open]) != std::string_view::npos)
      ++open;
    size_t close = std::string_view::npos;
    std::string_view ref;
    if (open < css.size() && (css[open] == '"' || css[open] == '\'')) {
      size_t quote = css.find(css[open], open + 1);
      if (quote != std::string_view::npos) {
        ref = css.substr(open + 1, quote - open - 1);
        close = css.find(')', quote + 1);
        // Only white space may stand between the closing quote and ")". Anything else is reported
        // as unclosed.
        if (close != std::string_view::npos &&
            !_trim(css.substr(quote + 1, close - quote - 1)).empty())
          close = std::string_view::npos;
      }
    } else {
      close = css.find(')', open);
      if (close != std::string_view::npos) ref = _trim(css.substr(open, close - open));
    }
    if (close == std::string_view::npos)
      throw CommandError{"Unexpected font stylesheet from " + css_url + ": unclosed url("};
    if (_lower(ref.substr(0, 5)) == "data:") {
      out.css.append(css.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    std::string url = _font_url_on_host(ref);
    std::string name = url.empty() ? std::string() : _url_file_name(url);
    // An empty url() also ends here, because an empty reference has no URL on the host.
    if (url.empty() || !_is_font_file_name(name))
      throw CommandError{"Unexpected font URL in " + css_url + ": " + std::string(ref)};
    auto known = std::find_if(out.files.begin(), out.files.end(),
                              [&](const auto& f) { return f.first == url; });
    // A URL seen before keeps its first local name and is not listed again, so it is downloaded
    // once.
    if (known != out.files.end()) {
      name = known->second;
    } else {
      // Two URLs ending in the same file name get distinct local names.
      std::string base = name;
      for (int n = 2; names_taken.count(name); ++n)
        name = base.substr(0, base.rfind('.')) + "-" + std::to_string(n) +
               base.substr(base.rfind('.'));
      names_taken.insert(name);
      out.files.emplace_back(url, name);
    }
    out.css += "url(" + local_dir + "/" + name + ")";
    i = close + 1;
  }
  return out;
}

std::vector<std::string> _fetch_bunny_fonts(const fs::path& site_path, const std::string& theme,
                                            const RemoteSettings& settings) {
  // Like the build, a leading "/" means the site's root, never the machine's.
  std::optional<std::string> text = read_text_file(site_file(site_path, theme));
  if (!text) {
    print_line("Warning: Cannot read the theme file " + theme + "; no fonts fetched.",
               Colour::yellow);
    return {};
  }
  YamlResult doc = read_yaml(*text);
  if (const YamlError* err = std::get_if<YamlError>(&doc)) {
    print_line("Warning: Cannot parse the theme file " + theme + "; no fonts fetched.\n" +
                   err->description,
               Colour::yellow);
    return {};
  }
  std::vector<FontFamily> families = theme_font_families(std::get<Value>(doc));
  // Without families nothing is requested or written.
  if (families.empty()) return {};

  const std::string fonts_dir = std::string(VENDORS_DIR) + "/fonts";
  std::vector<std::string> stylesheets;
  for (const FontFamily& family : families) {
    std::string css_url = bunny_css_url(family);
    std::string rel_css = fonts_dir + "/" + family.slug + ".css";
    print_line("  " + rel_css);
    std::string css;
    try {
      css = _http_get(css_url, settings);
    } catch (const HttpError& e) {
      throw CommandError{download_failure(css_url, e.description)};
    }
    // The slug alone is enough as the local folder, because a relative url() resolves against the
    // stylesheet, which lies in the folder that holds the slug's folder.
    LocalFontCss local = localise_font_css(css, css_url, family.slug);
    if (local.files.empty()) {
      print_line(
          "Warning: Bunny Fonts has no font files for " + quote_text(family.name) + "; skipped.",
          Colour::yellow);
      continue;
    }
    fs::path family_dir = site_path / fonts_dir / family.slug;
    // The font files come before the stylesheet, so a failed download throws before this run
    // writes a stylesheet that names a file it could not get. Files of families already finished
    // stay in place.
    for (const auto& [url, name] : local.files) {
      try {
        std::string bytes = _http_get(url, settings);
        fs::create_directories(family_dir);
        write_file_atomic(family_dir / name, bytes);
      } catch (const HttpError& e) {
        throw CommandError{download_failure(url, e.description)};
      } catch (const std::exception& e) {
        throw CommandError{download_failure(url, e.what())};
      }
    }
    try {
      write_file_atomic(site_path / rel_css, local.css);
    } catch (const std::exception& e) {
      throw CommandError{"Cannot write " + rel_css + ": " + e.what()};
    }
    stylesheets.push_back(rel_css);
  }
  return stylesheets;
}

}  // namespace ustel
