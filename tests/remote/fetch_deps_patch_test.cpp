// The index.html rewrite of fetch-deps, on document text.
#include <gtest/gtest.h>

#include "remote/bunny_fonts.h"
#include "remote/cdn_deps.h"
#include "remote/index_patch.h"
#include "site/yaml_reader.h"
#include "support/test_support.h"

namespace ustel {
namespace {

// Runs patch_index_text on HTML documents held in strings and compares the new text and the list
// of references that still point to the network. Two tables of cases go through one test, which
// patches each document twice, because fetch-deps can be run again on a page it has already
// changed. The remaining tests cover fonts that find no place in the page, documents cut off in
// the middle of a tag, and the real example site with the real CDN table. This small table stands
// in for the real one in the other tests, so the cases do not change when a pinned file does.
const std::vector<CdnDep> DEPS = {
    {"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js", "assets/required/vendors/lib.min.js",
     "sha384-unused"},
    {"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.css", "assets/required/vendors/lib.min.css",
     "sha384-unused"},
};

// These two must stay equal to the URLs in DEPS, or the cases built from them would test URLs that
// the patch does not know.
const std::string JS = "https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js";
const std::string CSS = "https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.css";

const std::vector<std::string> TWO_FONTS = {"assets/required/vendors/fonts/inter.css",
                                            "assets/required/vendors/fonts/lora.css"};

struct PatchCase {
  const char* name;
  std::string html;
  // Local stylesheets the page should link. When empty, the links to the fonts host are left as
  // they are.
  std::vector<std::string> fonts;
  std::string expected;
  // What the patched page still loads from the network, compared in order. A URL is listed once
  // however often it occurs: in InlineScriptAndStyleUrlsLeftAndReported JS stands in three places,
  // and the CSS URL written with a leading // is listed with https.
  std::vector<std::string> remote;
};

// A URL must match to its end: lib.min.jsx begins like the pinned lib.min.js but is left and
// reported. A replaced tag keeps its quoting style and loses integrity and crossorigin along with
// the space before them.
std::vector<PatchCase> patch_cases() {
  // With fonts given, the first stylesheet link to the fonts host makes way for one link per font,
  // with the same indentation and line break, and the preconnect line goes. Without such a link
  // the fonts go before the end tag of the head, indented two spaces more than it. Only scripts
  // and links whose rel contains the word stylesheet are reported, so the icon, the image and the
  // preconnect link are not. In inline code the pinned URL is reported, the x.example one is not.
  return {
      {"ScriptWithIntegrityLosesIt",
       "<head>\n  <script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js\"\n"
       "    integrity=\"sha384-abc\" crossorigin=\"anonymous\" defer></script>\n</head>\n",
       {},
       "<head>\n  <script src=\"assets/required/vendors/lib.min.js\" defer></script>\n</head>\n",
       {}},
      {"UnquotedSingleQuotedAndProtocolRelative",
       "<script src=https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js></script>\n"
       "<link rel='stylesheet' href='//cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.css'>\n",
       {},
       "<script src=assets/required/vendors/lib.min.js></script>\n"
       "<link rel='stylesheet' href='assets/required/vendors/lib.min.css'>\n",
       {}},
      {"LongerUrlIsAnotherFile",
       "<script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.jsx\"></script>\n",
       {},
       "<script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.jsx\"></script>\n",
       {"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.jsx"}},
      // Inline code is left as it is and what it names is reported.
      {"InlineModuleImportLeftAndReportedCommentKept",
       "<!-- <script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js\"> -->\n"
       "<script type=\"module\">import lib from "
       "'https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js';"
       " const s = '<link rel=\"stylesheet\" href=\"https://x.example/a.css\">';</script>\n",
       {},
       "<!-- <script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js\"> -->\n"
       "<script type=\"module\">import lib from "
       "'https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js';"
       " const s = '<link rel=\"stylesheet\" href=\"https://x.example/a.css\">';</script>\n",
       {JS}},
      {"BunnyLinksReplacedByLocalStylesheets",
       "<head>\n    <link rel=\"preconnect\" href=\"https://fonts.bunny.net\">\n"
       "    <link href=\"https://fonts.bunny.net/css?family=inter:400,700|lora:400\" "
       "rel=\"stylesheet\" />\n    <title>x</title>\n</head>\n",
       TWO_FONTS,
       "<head>\n    <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/inter.css\">\n"
       "    <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/lora.css\">\n"
       "    <title>x</title>\n</head>\n",
       {}},
      {"FontsWithoutBunnyLinkGoBeforeHeadEnd",
       "<html>\n  <head>\n    <title>x</title>\n  </head>\n</html>\n",
       {TWO_FONTS[0]},
       "<html>\n  <head>\n    <title>x</title>\n"
       "    <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/inter.css\">\n"
       "  </head>\n</html>\n",
       {}},
      {"NoFontsLeavesBunnyAloneAndReportsIt",
       "<link rel=\"preconnect\" href=\"https://fonts.bunny.net\">\n"
       "<link rel=\"stylesheet\" href=\"https://fonts.bunny.net/css?family=inter:400\">\n",
       {},
       "<link rel=\"preconnect\" href=\"https://fonts.bunny.net\">\n"
       "<link rel=\"stylesheet\" href=\"https://fonts.bunny.net/css?family=inter:400\">\n",
       {"https://fonts.bunny.net/css?family=inter:400"}},
      {"CrlfLinesKeepTheirBreaks",
       "<head>\r\n  <link rel=\"stylesheet\" href=\"https://fonts.bunny.net/css?family=inter\">\r\n"
       "  <script "
       "src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js\"></script>\r\n</head>\r\n",
       TWO_FONTS,
       "<head>\r\n  <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/inter.css\">\r\n"
       "  <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/lora.css\">\r\n"
       "  <script src=\"assets/required/vendors/lib.min.js\"></script>\r\n</head>\r\n",
       {}},
      {"OtherExternalReferencesStayAndAreReported",
       "<HEAD>\n<SCRIPT SRC=\"https://stats.example.com/a.js\" async></SCRIPT>\n"
       "<link rel=\"alternate stylesheet\" href=\"http://example.com/x.css\">\n"
       "<link rel=\"icon\" href=\"https://example.com/icon.png\">\n"
       "<script src=\"app.js\"></script>\n</HEAD>\n<img src=\"https://example.com/i.png\">\n",
       {},
       "<HEAD>\n<SCRIPT SRC=\"https://stats.example.com/a.js\" async></SCRIPT>\n"
       "<link rel=\"alternate stylesheet\" href=\"http://example.com/x.css\">\n"
       "<link rel=\"icon\" href=\"https://example.com/icon.png\">\n"
       "<script src=\"app.js\"></script>\n</HEAD>\n<img src=\"https://example.com/i.png\">\n",
       {"https://stats.example.com/a.js", "http://example.com/x.css"}},
  };
}

// Documents where what is markup and what is text takes the HTML tokenizer's
// rules: only the src or href of a real <script> or <link> changes, on the
// first run, and a second run changes nothing.
std::vector<PatchCase> awkward_cases() {
  // The destinations from DEPS. The expected texts mix them with JS and CSS to show which
  // occurrence changes: where a link has the same URL in data-note, href and title, only href
  // becomes css_local.
  const std::string js_local = "assets/required/vendors/lib.min.js";
  const std::string css_local = "assets/required/vendors/lib.min.css";
  // What decides the harder cases: of two src attributes the first counts. A comment can be closed
  // at once by its opening or end in --!, so the tags after it are real, while a bogus comment
  // ends at the first greater-than sign. Textarea, title and noscript hold text. A script that
  // opens a comment and then an inner script tag is not ended by the first end tag, so the link
  // after that is still script text. An end tag needs its exact name, optionally followed by a
  // space. Removing integrity must not join defer and src into one word.
  return {
      {"UpperCaseTagAndAttributes",
       "<SCRIPT SRC=\"" + JS + "\" INTEGRITY=\"sha384-x\" CrossOrigin></SCRIPT>",
       {},
       "<SCRIPT SRC=\"" + js_local + "\"></SCRIPT>",
       {}},
      {"AttributeAfterRemovedOneWithoutSpaceStaysApart",
       "<script defer integrity=\"x\"src=\"" + JS + "\" src=\"" + JS + "\"></script>",
       {},
       "<script defer src=\"" + js_local + "\" src=\"" + JS + "\"></script>",
       {}},
      {"SpacesAroundEqualsAndSingleQuotes",
       "<script src = '" + JS + "' integrity = \"x\"></script>",
       {},
       "<script src = '" + js_local + "'></script>",
       {}},
      {"UrlRepeatedInOtherAttributes",
       "<link data-note=\"" + CSS + "\" rel=stylesheet href='" + CSS + "' title=" + CSS +
           ">\n<script data-src=\"" + JS + "\" src=" + JS + " defer></script>",
       {},
       "<link data-note=\"" + CSS + "\" rel=stylesheet href='" + css_local + "' title=" + CSS +
           ">\n<script data-src=\"" + JS + "\" src=" + js_local + " defer></script>",
       {}},
      {"FirstOfTwoSrcAttributesCounts",
       "<script src=\"app.js\" src=\"" + JS + "\"></script>",
       {},
       "<script src=\"app.js\" src=\"" + JS + "\"></script>",
       {}},
      {"CommentsOfEveryShape",
       "<!--><script src=\"" + JS + "\"></script>\n<!-- a -- b --!><link rel=stylesheet href=" +
           CSS + ">\n<!-- <script src=\"" + JS + "\"></script> -->\n<? <script src=\"" + JS +
           "\"> ?>\n<!DOCTYPE html>",
       {},
       "<!--><script src=\"" + js_local +
           "\"></script>\n<!-- a -- b --!><link rel=stylesheet href=" + css_local +
           ">\n<!-- <script src=\"" + JS + "\"></script> -->\n<? <script src=\"" + JS +
           "\"> ?>\n<!DOCTYPE html>",
       {}},
      {"TextareaTitleAndNoscriptHoldText",
       "<textarea><script src=\"" + JS + "\"></script></textarea>\n<TITLE><link href=\"" + CSS +
           "\"></TITLE>\n<noscript><link rel=stylesheet href=\"" + CSS + "\"></noscript>",
       {},
       "<textarea><script src=\"" + JS + "\"></script></textarea>\n<TITLE><link href=\"" + CSS +
           "\"></TITLE>\n<noscript><link rel=stylesheet href=\"" + CSS + "\"></noscript>",
       {}},
      {"InlineScriptAndStyleUrlsLeftAndReported",
       "<script>var u = \"" + JS + "\"; document.write('<script src=\"" + JS +
           "\"><\\/script>');</script>\n<style>@import "
           "url(//cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.css);"
           "</style>\n<script src=\"app.js\">\"" +
           JS + "\"</script>",
       {},
       "<script>var u = \"" + JS + "\"; document.write('<script src=\"" + JS +
           "\"><\\/script>');</script>\n<style>@import "
           "url(//cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.css);"
           "</style>\n<script src=\"app.js\">\"" +
           JS + "\"</script>",
       {JS, CSS}},
      {"EscapedScriptTextEndsWhereTheTokenizerSays",
       "<script><!-- <script> </script> <link href=\"" + CSS +
           "\"> --></script>"
           "<script src=\"" +
           JS + "\"></script>",
       {},
       "<script><!-- <script> </script> <link href=\"" + CSS +
           "\"> --></script>"
           "<script src=\"" +
           js_local + "\"></script>",
       {CSS}},
      {"CdataLikeTextIsABogusComment",
       "<![CDATA[ <script src=\"" + JS + "\"></script> ]]>\n<script src=\"" + JS + "\"></script>",
       {},
       "<![CDATA[ <script src=\"" + JS + "\"></script> ]]>\n<script src=\"" + js_local +
           "\"></script>",
       {}},
      {"ScriptEndTagNeedsItsWholeName",
       "<script></scripts><link href=\"" + CSS + "\"></script ><link href=\"" + CSS + "\">",
       {},
       "<script></scripts><link href=\"" + CSS + "\"></script ><link href=\"" + css_local + "\">",
       {CSS}},
      {"TagCutByTheEndOfTheDocument",
       "<p>x</p><script src=\"" + JS + "\" defer",
       {},
       "<p>x</p><script src=\"" + JS + "\" defer",
       {}},
      // Removing the link would join the "<" before it to the text after it.
      {"FontsHostLinkAfterALoneLessThanStays",
       "<head>\n<<link rel=preconnect href=https://fonts.bunny.net>link rel=preconnect "
       "href=https://fonts.bunny.net>\n</head>\n",
       {TWO_FONTS[0]},
       "<head>\n<<link rel=preconnect href=https://fonts.bunny.net>link rel=preconnect "
       "href=https://fonts.bunny.net>\n  <link rel=\"stylesheet\" href=\"" +
           TWO_FONTS[0] + "\">\n</head>\n",
       {}},
      {"FontsGoBeforeHeadNotHeader",
       "<header>\n</header>\n<head>\n</HEAD >\n",
       {TWO_FONTS[0]},
       "<header>\n</header>\n<head>\n  <link rel=\"stylesheet\" href=\"" + TWO_FONTS[0] +
           "\">\n</HEAD >\n",
       {}},
  };
}

TEST(FetchDepsPatch, RewritesAndIsIdempotent) {
  std::vector<PatchCase> cases = patch_cases();
  for (PatchCase& c : awkward_cases()) cases.push_back(std::move(c));
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexPatch first = patch_index_text(c.html, DEPS, c.fonts);
    EXPECT_EQ(first.html, c.expected);
    EXPECT_EQ(first.remote, c.remote);
    // Each case that passes fonts has either a link to the fonts host or an end of head, so none
    // may be left over.
    EXPECT_TRUE(first.unlinked_css.empty());
    // The second run gets the same fonts, which the page now links already; they must be
    // recognised, or each run would add another set of links.
    IndexPatch second = patch_index_text(first.html, DEPS, c.fonts);
    EXPECT_EQ(second.html, first.html);
    EXPECT_EQ(second.remote, first.remote);
  }
}

TEST(FetchDepsPatch, FontsWithNowhereToGoAreReported) {
  std::string html = "<p>no head here</p>\n";
  // With neither a link to the fonts host nor a head to put them in, the text stays as it is and
  // the stylesheets come back in unlinked_css, in the order given, for the caller to report.
  IndexPatch p = patch_index_text(html, DEPS, TWO_FONTS);
  EXPECT_EQ(p.html, html);
  EXPECT_EQ(p.unlinked_css, TWO_FONTS);
}

TEST(FetchDepsPatch, UnclosedTagAtEndDoesNotCrash) {
  // The inputs stop inside a quoted value, after an equals sign, right after the opening sign, in
  // a comment and in script text. The point is that the call returns; fonts are passed so that the
  // search for a place to put them runs too.
  for (std::string html : {"<script src=\"https://cdn.jsdelivr.net/npm/lib@1.0.0/lib.min.js",
                           "<link href='", "<a b=", "<", "<!--", "<script>"}) {
    SCOPED_TRACE(html);
    IndexPatch p = patch_index_text(html, DEPS, TWO_FONTS);
    EXPECT_FALSE(p.html.empty());
  }
}

// The example site's index.html loads every pinned file and the fonts of its
// theme from the network, and nothing from the network once patched.
TEST(FetchDepsPatch, ExampleSiteGoesFullyLocal) {
  std::string html = test::read_file(test::source_dir() / "examples/site/index.html");
  // Makes sure the URLs are there before the patch; otherwise the checks for their absence below
  // would also pass on a page that never had them.
  for (const CdnDep& d : CDN_DEPS) EXPECT_NE(html.find(d.cdn_url), std::string::npos) << d.cdn_url;

  YamlResult theme =
      read_yaml(test::read_file(test::source_dir() / "examples/site/assets/theme.yml"));
  // std::get in the loop would throw on a failed parse, so the test stops here instead.
  ASSERT_TRUE(std::holds_alternative<Value>(theme));
  std::vector<std::string> css;
  std::string families;
  // Collects the local paths and, in the same order, the family list of the page's link: Inter and
  // Lora with default weights would give "inter:400,700|lora:400,700". The link must name the same
  // families in the same order as the theme, or the check after the loop fails.
  for (const FontFamily& f : theme_font_families(std::get<Value>(theme))) {
    css.push_back("assets/required/vendors/fonts/" + f.slug + ".css");
    families += (families.empty() ? "" : "|") + f.slug + ":" + f.weights;
  }
  EXPECT_NE(html.find("https://fonts.bunny.net/css?family=" + families), std::string::npos)
      << families;

  IndexPatch p = patch_index_text(html, CDN_DEPS, css);
  EXPECT_EQ(p.remote, std::vector<std::string>{});
  for (const CdnDep& d : CDN_DEPS) {
    EXPECT_EQ(p.html.find(d.cdn_url), std::string::npos) << d.cdn_url;
    // The quotes on both sides make sure that the path is a complete attribute value and not part
    // of a longer one.
    EXPECT_NE(p.html.find("\"" + d.rel_dest + "\""), std::string::npos) << d.rel_dest;
  }
  EXPECT_EQ(p.html.find("integrity="), std::string::npos);
  // Searched for by host name because a preconnect link left in the page would not appear in
  // remote.
  EXPECT_EQ(p.html.find("fonts.bunny.net"), std::string::npos);
}

}  // namespace
}  // namespace ustel
