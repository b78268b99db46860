// Which fonts a theme names, and how a Bunny Fonts stylesheet is made local.
#include <gtest/gtest.h>

#include "remote/bunny_fonts.h"
#include "remote/cdn_deps.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel {
namespace {

// Checks the font side of fetch-deps on values made by hand, without a network or a site folder.
// Small helpers build theme values and flatten the families found in them to one line of text, so
// that names, slugs, weights and order are compared at once. Further tests follow a stylesheet
// through the rewrite to local paths, list URLs that must be refused, and check the integrity
// hashes and the table of pinned CDN files.
Value map(std::vector<std::pair<Value, Value>> items) { return Value(Mapping{std::move(items)}); }
Value seq(std::vector<Value> items) { return Value(Sequence(std::move(items))); }

// Gives "Inter=inter:400,700;" for a family Inter with the weights 400 and 700, in the order of
// the vector.
std::string families_text(const std::vector<FontFamily>& fs) {
  std::string out;
  for (const FontFamily& f : fs) out += f.name + "=" + f.slug + ":" + f.weights + ";";
  return out;
}

TEST(FetchDepsFonts, ThemeKeysNamingFamilies) {
  set_stdout_is_terminal(false);
  struct Case {
    const char* name;
    Value theme;
    std::string expected;
  };
  // In the first case Inter starts with the default 400,700, and the later "Inter:600" adds its
  // weight to that entry, giving 400,700,600 in first place. Only the first name of a list such as
  // 'Playfair Display', Georgia, serif counts, and weights that are written out replace the
  // default. Sizes, colours, generic names and non-text values are passed over without a warning.
  std::vector<Case> cases = {
      {"KeysValuesAndMerging",
       map({{"body-font", "Inter"},
            {"heading_font", "'Playfair Display', Georgia, serif"},
            {"fonts", map({{"code", "JetBrains Mono:400,700i"}, {"size", make_integer(16)}})},
            {"font-size", "16px"},
            {"colours", map({{"primary", "#123"}, {"accentfont", seq({"Lora", "Inter:600"})}})}}),
       "Inter=inter:400,700,600;Playfair Display=playfair-display:400,700;"
       "JetBrains Mono=jetbrains-mono:400,700i;Lora=lora:400,700;"},
      {"FontsInsideSequencesOfMappings",
       seq({map({{"Font-Family", "\"Source Sans 3\", sans-serif"}})}),
       "Source Sans 3=source-sans-3:400,700;"},
      {"GenericsOnly", map({{"font-family", "system-ui, sans-serif"}}), ""},
      {"NotAFamilyName", map({{"font", "16px/1.5 Inter"}, {"body-font", "Inter:bold"}}), ""},
      {"NonTextValues", map({{"font", make_integer(12)}, {make_integer(1), "Inter"}}), ""},
      {"NoTheme", Value(), ""},
  };
  // The capture spans all cases, so the comparison after the loop also shows that the other cases
  // print no warning.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(families_text(theme_font_families(c.theme)), c.expected);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: Not a font family name in the theme, skipped: '16px/1.5 Inter'\n"
            "Warning: Not a font family name in the theme, skipped: 'Inter:bold'\n");
  EXPECT_EQ(bunny_css_url({"JetBrains Mono", "jetbrains-mono", "400,700i"}),
            "https://fonts.bunny.net/css?family=jetbrains-mono:400,700i");
}

TEST(FetchDepsFonts, StylesheetPointsAtLocalCopies) {
  const std::string css =
      "/* latin url(https://evil.example/x) */\n"
      "@font-face { src: url(https://fonts.bunny.net/inter/files/inter-latin-400-normal.woff2) "
      "format('woff2'), url(\"//fonts.bunny.net/inter/files/inter-latin-400-normal.woff\") "
      "format('woff'); }\n"
      "@font-face { src: URL( '/inter/files/inter-latin-400-normal.woff2' ), "
      "url(https://FONTS.bunny.net:443/other/inter-latin-400-normal.woff2?v=2), "
      "url(data:font/woff2;base64,AAAA); }\n";
  // The first URL occurs twice, once as a path from the root, and is listed once. The /other/ URL
  // is a different file with the same name, so its copy gets "-2"; its host is put in lower case,
  // port 443 is dropped and the query stays in the download URL only. The URL in the comment and
  // the data URL are left alone.
  LocalFontCss local = localise_font_css(css, "https://fonts.bunny.net/css?family=inter", "inter");
  EXPECT_EQ(local.css,
            "/* latin url(https://evil.example/x) */\n"
            "@font-face { src: url(inter/inter-latin-400-normal.woff2) format('woff2'), "
            "url(inter/inter-latin-400-normal.woff) format('woff'); }\n"
            "@font-face { src: url(inter/inter-latin-400-normal.woff2), "
            "url(inter/inter-latin-400-normal-2.woff2), url(data:font/woff2;base64,AAAA); }\n");
  using Files = std::vector<std::pair<std::string, std::string>>;
  // The extra parentheses are needed because the preprocessor would take the commas inside the
  // braces as separators between macro arguments.
  EXPECT_EQ(local.files, (Files{{"https://fonts.bunny.net/inter/files/inter-latin-400-normal.woff2",
                                 "inter-latin-400-normal.woff2"},
                                {"https://fonts.bunny.net/inter/files/inter-latin-400-normal.woff",
                                 "inter-latin-400-normal.woff"},
                                {"https://fonts.bunny.net/other/inter-latin-400-normal.woff2?v=2",
                                 "inter-latin-400-normal-2.woff2"}}));
}

TEST(FetchDepsFonts, UrlsOffTheFontsHostOrUnsafeNamesAreRefused) {
  // The path "relative.woff2" is refused although it would resolve to the fonts host: the forms
  // accepted above are full URLs, those starting with // and those starting with /.
  for (std::string url :
       {"http://fonts.bunny.net/a.woff2", "https://evil.example/a.woff2",
        "https://fonts.bunny.net.evil.example/a.woff2", "https://user@fonts.bunny.net/a.woff2",
        "https://fonts.bunny.net/x/..", "https://fonts.bunny.net/x/.hidden.woff2",
        "https://fonts.bunny.net/a%2F..%2Fb.woff2", "relative.woff2",
        "https://fonts.bunny.net/css?family=x", "https://fonts.bunny.net/a\\b.woff2",
        "javascript:alert(1)"}) {
    SCOPED_TRACE(url);
    std::string css = "@font-face { src: url('" + url + "'); }";
    try {
      localise_font_css(css, "https://fonts.bunny.net/css?family=a", "a");
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, "Unexpected font URL in https://fonts.bunny.net/css?family=a: " + url);
    }
  }
}

TEST(FetchDepsFonts, SubresourceIntegrityForm) {
  EXPECT_EQ(sri_sha384("abc"),
            "sha384-ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn");
  EXPECT_EQ(sri_sha384(""),
            "sha384-OLBgp1GsljhM2TJ+sbHjaiH9txEUvgdDTAzHv2P24donTt6/529l+9Ua0vFImLlb");
}

TEST(FetchDepsFonts, CdnTableIsWellFormed) {
  std::set<std::string> dests;
  for (const CdnDep& d : CDN_DEPS) {
    SCOPED_TRACE(d.cdn_url);
    EXPECT_EQ(d.cdn_url.rfind("https://cdn.jsdelivr.net/npm/", 0), 0u);
    EXPECT_EQ(d.rel_dest.rfind(std::string(VENDORS_DIR) + "/", 0), 0u);
    // Straight in the vendors folder: the only one the command creates.
    EXPECT_EQ(d.rel_dest.find('/', std::string(VENDORS_DIR).size() + 1), std::string::npos);
    EXPECT_TRUE(dests.insert(d.rel_dest).second);
    EXPECT_EQ(d.integrity.rfind("sha384-", 0), 0u);
    // 7 characters for "sha384-" and 64 for the hash: 48 bytes in base64 take 4 characters for
    // each 3 bytes, without padding.
    EXPECT_EQ(d.integrity.size(), 7u + 64u);
  }
}

}  // namespace
}  // namespace ustel
