// Local copies of the web fonts a theme names, from the Bunny Fonts service.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "remote/https.h"
#include "site/values.h"

namespace ustel {

inline constexpr const char* BUNNY_FONTS_HOST = "fonts.bunny.net";
// Weights asked for when the theme names none: regular and bold.
inline constexpr const char* DEFAULT_FONT_WEIGHTS = "400,700";

struct FontFamily {
  std::string name;     // as the theme writes it: "JetBrains Mono"
  std::string slug;     // as the service names it: "jetbrains-mono"
  std::string weights;  // "400,700", "300,400i"
};

// The font families a theme document names, in document order, each once
// (weights of repeated families merged). A family is read from the value of
// every mapping key, at any depth, whose name (lower case, "_" read as "-")
// ends in "font", "fonts", "font-family", "font-families" or "fontfamily":
// a text, a sequence of texts, or a mapping whose members are texts or
// sequences of texts. A text is a CSS font list: only its first family is
// fetched (the rest are local fallbacks), and generic families (serif,
// system-ui, ...) are skipped. "Inter:400,600" asks for those weights.
// A text that is not a plain family name prints a warning and is skipped.
std::vector<FontFamily> theme_font_families(const Value& theme);

// https://fonts.bunny.net/css?family=SLUG:WEIGHTS
std::string bunny_css_url(const FontFamily& family);

// A stylesheet from the service made to use local files.
struct LocalFontCss {
  std::string css;  // the stylesheet with every url(...) pointing at the copy
  // (remote URL, local file name) for each distinct font file, in order.
  std::vector<std::pair<std::string, std::string>> files;
};

// Rewrites every url(...) of `css` to "{local_dir}/{file name}". Only https
// URLs on the fonts host (absolute, protocol-relative or host-relative) with
// a safe font file name are accepted; data: URLs stay as they are. Anything
// else throws CommandError naming `css_url` and the offending URL.
LocalFontCss localise_font_css(std::string_view css, const std::string& css_url,
                               const std::string& local_dir);

// Fetches the fonts the theme file names into VENDORS_DIR/fonts/ and returns
// the site-relative paths of the local stylesheets, one per family. A theme
// file that is missing or unreadable prints a warning and yields none.
std::vector<std::string> _fetch_bunny_fonts(const std::filesystem::path& site_path,
                                            const std::string& theme,
                                            const RemoteSettings& settings);

}  // namespace ustel
