/*
 * Checks which links are found in a page's Markdown and where each one leads in the site folder.
 * The full parser serves as the reference: a shortcut for plain texts either gives the same links
 * or declines with nullopt, and find_page_links must agree with the parser whichever way it goes.
 * Tables of chosen texts come first, then random texts, constructs at shifting places and single
 * byte values, which aim at the shortcut's scanning in windows of bytes. The random generators
 * have fixed seeds, so a failure can be repeated.
 */
#include "content/page_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ustel {
namespace {

// The flag is part of a link's identity: an image and a link with the same target are two
// different results.
PageLink link(std::string target) { return {std::move(target), false}; }
PageLink image(std::string target) { return {std::move(target), true}; }

struct FindCase {
  const char* name;
  std::string body;
  // In the order of first appearance, without repeats.
  std::vector<PageLink> links;
};

// Each text goes through find_page_links and through the parser directly, so a wrong expectation
// shared by the shortcut alone cannot hide. In the second case the repeated link to b.md is
// dropped, but the image b.md is kept beside it. Targets are expected with escapes and character
// references already resolved, while percent escapes, queries and fragments are left for
// locate_link.
TEST(PageLinks, FindsLinksAsTheRendererReadsThem) {
  const FindCase cases[] = {
      {"inline", "See [intro](intro.md).", {link("intro.md")}},
      {"several in order, each once",
       "[b](b.md) [a](a.md) [again](b.md) ![pic](b.md)",
       {link("b.md"), link("a.md"), image("b.md")}},
      {"reference-style, full, collapsed and shortcut",
       "[One][x], [two][], [three].\n\n[x]: one.md\n[two]: <two words.md>\n[three]: three.md "
       "\"Title\"\n",
       {link("one.md"), link("two words.md"), link("three.md")}},
      {"an unused definition is no link", "Text.\n\n[x]: unused.md\n", {}},
      {"a reference without definition is text", "[x][nowhere] and [y]", {}},
      {"code span", "Write `[x](code.md)` like this.", {}},
      {"fenced code block", "```\n[x](fenced.md)\n```\n", {}},
      {"indented code block", "Text.\n\n    [x](indented.md)\n", {}},
      {"HTML block", "<div>\n[x](html.md)\n</div>\n", {}},
      {"HTML block ends at a blank line", "<div>\n\n[x](after.md)\n\n</div>\n", {link("after.md")}},
      {"escaped bracket is no link", "\\[x](escaped.md)", {}},
      {"escape inside the target", "[x](a\\_b.md)", {link("a_b.md")}},
      {"character references",
       "[x](a&amp;b.md) [y](&#99;.md) [z](&#x64;.md)",
       {link("a&b.md"), link("c.md"), link("d.md")}},
      {"brackets in the link text", "[see [the] guide](guide.md)", {link("guide.md")}},
      {"nested link: the inner one wins", "[a [b](inner.md) c](outer.md)", {link("inner.md")}},
      {"link inside an image's text is none", "![a [b](in.md)](pic.png)", {image("pic.png")}},
      {"image with title", "![alt](img/x.png \"Title\")", {image("img/x.png")}},
      {"external and special targets left out",
       "[a](https://x.org/p.md) [b](mailto:me@x.org) [c](//host/p.md) [d](/root.md) [e](#top) "
       "[f](?q=1) [g](tel:123) [h]()",
       {}},
      {"autolinks are external", "<https://x.org/a.md> <me@x.org> www.x.org/a.md", {}},
      {"the application's own form", "[x](#/pages/guide/x.md)", {link("#/pages/guide/x.md")}},
      {"query and fragment kept as written",
       "[x](a.md#part) [y](b.md?v=1)",
       {link("a.md#part"), link("b.md?v=1")}},
      {"table cell", "| a | b |\n|---|---|\n| [x](cell.md) | y |\n", {link("cell.md")}},
      {"block quote and list",
       "> [q](quote.md)\n\n- [l](list.md)\n",
       {link("quote.md"), link("list.md")}},
      {"no brackets at all", "Plain text with (parens) and ] alone.", {}},
      // Assets are the asset check's, however they are written, unless
      // the path leads elsewhere.
      {"assets left out", "![a](assets/a.png) [b](<assets/b c.pdf>) [c]: assets/c.png\n", {}},
      {"a Markdown link below assets/ is relative", "[a](assets/a.md)", {link("assets/a.md")}},
      {"an asset path that leads elsewhere",
       "![a](assets/../img/a.png)",
       {image("assets/../img/a.png")}},
      {"the destination on the next line", "[a](\n  b.md)", {link("b.md")}},
      {"a definition in a block quote", "> [a]\n>\n> [a]:\n> b.md\n", {link("b.md")}},
      {"only assets and other sites beside a page link",
       "![a](assets/a.png) [w](https://x.org) [p](p.md)",
       {link("p.md")}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(find_page_links("pages/guide/index.md", c.body), c.links) << c.name;
    EXPECT_EQ(parse_page_links("pages/guide/index.md", c.body), c.links) << c.name;
  }
}

struct PlainCase {
  const char* name;
  std::string body;
  // An empty list is a different answer from nullopt: the shortcut read the whole text and found
  // no page link in it.
  std::optional<std::vector<PageLink>> links;  // nullopt: left to the parser
};

// Pins down where the shortcut gives up. It must decline whenever a construct could change how
// brackets are read, even if the links would come out the same, as with the title or the emphasis
// here. A bracket that is merely text, such as [d] or x]y, does not make it decline.
TEST(PageLinks, PlainTextsAreReadWithoutTheParser) {
  const std::nullopt_t parser = std::nullopt;
  const PlainCase cases[] = {
      {"a page's last line of links",
       "Some text.\n\n## A heading\n\nMore text, (parens) and ] alone.\n\nRelated: "
       "[a](pages/a.md), [b](pages/x/b.md#part), [c](pages/a.md).\n",
       std::vector{link("pages/a.md"), link("pages/x/b.md#part")}},
      {"images and links in headings", "# [h](h.md) #\n![f](assets/f.png) ![g](img/g.png)",
       std::vector{link("h.md"), image("img/g.png")}},
      {"brackets that are text", "[a] [b][c] x]y [d]\n", std::vector<PageLink>{}},
      {"non-ASCII text and targets", "Café [é](é.md)\nÜber.", std::vector{link("é.md")}},
      {"an empty target", "[a]() [b](b.md)", std::vector{link("b.md")}},
      {"other sites", "[a](https://x.org) [b](#top)", std::vector<PageLink>{}},
      {"a title", "[a](a.md \"T\")", parser},
      {"a space in the destination", "[a](a b.md)", parser},
      {"a destination on the next line", "[a](\na.md)", parser},
      {"parentheses in the destination", "[a](a(1).md)", parser},
      {"a bracket in the destination", "[a](a]b.md)", parser},
      {"nested brackets", "[a [b](b.md)](a.md)", parser},
      {"link text over two lines", "[a\nb](a.md)", parser},
      {"a reference definition", "[a]\n\n[a]: a.md", parser},
      {"a code span", "`[a](a.md)`", parser},
      {"HTML", "<b>[a](a.md)</b>", parser},
      {"an escape", "\\[a](a.md)", parser},
      {"a character reference", "[a](a&amp;b.md)", parser},
      {"emphasis", "*[a](a.md)*", parser},
      {"a table", "a | b\n--|--\n[a](a.md) | b", parser},
      {"indented", "    [a](a.md)", parser},
      {"a tab", "[a](a.md)\tx", parser},
      {"a carriage return", "[a](a.md)\r\n", parser},
      {"a list", "- [a](a.md)", parser},
      {"an ordered list", "1. [a](a.md)", parser},
      {"a quote", "> [a](a.md)", parser},
      {"a fence", "~~~\n[a](a.md)\n~~~", parser},
      {"a setext underline", "[a](a.md)\n===", parser},
      {"seven hashes", "####### [a](a.md)", parser},
      {"a hash without a space", "#[a](a.md)", parser},
      {"a byte order mark", "\xEF\xBB\xBF    [a](a.md)", parser},
  };
  for (const PlainCase& c : cases) {
    EXPECT_EQ(find_plain_text_links("pages/index.md", c.body), c.links) << c.name;
    // For the texts left to the parser the table holds no links, so this comparison is what shows
    // that they are handed over and not lost.
    EXPECT_EQ(find_page_links("pages/index.md", c.body), parse_page_links("pages/index.md", c.body))
        << c.name;
  }
}

// Texts put together at random from pieces of Markdown: whichever way
// find_page_links takes, it finds what the parser finds.
TEST(PageLinks, EveryTextGivesWhatTheParserGives) {
  // Pieces a plain text may hold (a lone bracket or "](" can still make
  // it the parser's), then pieces that always do.
  const std::string_view pieces[] = {
      "a",
      "Word",
      " ",
      "  ",
      "é",
      "\"t\"",
      "'",
      ":",
      "!",
      "(",
      ")",
      "#",
      "-",
      "1.",
      ">",
      "===",
      "]",
      "[",
      "](",
      "[x]",
      "[a](pages/a.md)",
      "![i](img/y.png)",
      "[b](b.md)",
      "[c](../c.md)",
      "[d](#/pages/d.md)",
      "[e](e.md#x)",
      "[f](f%20g.md)",
      "![g](assets/x.png)",
      "[h](https://x.org/h.md)",
      "[](b.md)",
      "[i]()",
      "\nWord ",
      "\n\n## ",
      "\n[",
      "\n!",
      "\n\né",
      "\n",
      "\n# ",
      // The others.
      "]:",
      "`",
      "``",
      "<",
      "<div>",
      "\\",
      "&amp;",
      "&#97;",
      "*",
      "_",
      "~",
      "|",
      "---",
      "- ",
      "> ",
      "    ",
      "\t",
      "\r",
      "```\n",
      "[x]: x.md\n",
      "\xEF\xBB\xBF",
      "####### ",
      "\n1. ",
      "\n- ",
      "\n> ",
      "\n    ",
      "\n===",
      "\n---\n",
      "^",
      "}",
  };
  // The number of pieces before the second group in the table. It has to change whenever a piece
  // is added to or taken from the first group; otherwise the draw for plain texts leaves some out
  // or takes in pieces that belong to the parser.
  const size_t plain_pieces = 38;
  std::mt19937 random(22);
  // Both bounds of this distribution are included, hence the minus one here and below.
  std::uniform_int_distribution<size_t> any_piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<size_t> plain_piece(0, plain_pieces - 1);
  std::uniform_int_distribution<int> length(1, 40);
  // One piece in fifty is drawn from the whole table. The chance is kept low because a single
  // risky piece sends the whole text to the parser: even at 40 pieces, about 45 texts in a hundred
  // (0.98 to the power of 40) have no such draw.
  std::bernoulli_distribution risky(0.02);
  int plain = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string body;
    for (int k = length(random); k > 0; --k)
      body += pieces[risky(random) ? any_piece(random) : plain_piece(random)];
    std::vector<PageLink> parsed = parse_page_links("pages/guide/a.md", body);
    // Checked for each text, including those the shortcut declines.
    ASSERT_EQ(find_page_links("pages/guide/a.md", body), parsed) << body;
    if (auto links = find_plain_text_links("pages/guide/a.md", body)) {
      ASSERT_EQ(*links, parsed) << body;
      // Adds one only if the shortcut found a link. Texts without links would agree too easily to
      // say much.
      plain += !links->empty();
    }
  }
  // Enough texts with links took the shortcut for the comparison to count.
  EXPECT_GT(plain, 2000);
}

// The shortcut looks at a text in runs of bytes: a construct that stands
// at any place of a long text, across the end of one run and the start of
// the next, reads as the parser reads it.
TEST(PageLinks, ConstructsAtEveryPlaceOfALongText) {
  const std::string_view constructs[] = {
      "[b](b.md)",      // plain: the shortcut's
      "\n[b](b.md)\n",  // plain, on a line of its own
      "![i](i.png)",    // plain, an image
      "`x` [b](b.md)",  // a code span: the parser's
      "*",
      "&amp;",
      "\t",
      "<b>",
      "[b](b c.md)",
      "[b\n](b.md)",
      "]:",
  };
  int plain = 0;
  for (std::string_view construct : constructs) {
    // From 0 to 200 that is 201 places per construct, enough to cross several windows of 64 bytes.
    for (size_t before = 0; before <= 200; ++before) {
      // The filler after the construct runs from 1 to 70 bytes and starts over: 69 before gives 70
      // after, and 70 before gives 1. The distance to the end of the text thus varies too. The
      // closing link must still be found after the construct.
      std::string body = std::string(before, 'a') + std::string(construct) +
                         std::string(before % 70 + 1, 'z') + " [c](c.md)";
      std::vector<PageLink> parsed = parse_page_links("pages/index.md", body);
      ASSERT_EQ(find_page_links("pages/index.md", body), parsed) << body;
      if (auto links = find_plain_text_links("pages/index.md", body)) {
        ASSERT_EQ(*links, parsed) << body;
        // Counts each text the shortcut accepts, with no regard to which construct it holds. The
        // exact total below therefore fails if a plain construct is declined somewhere, and also
        // if one of the others is accepted.
        ++plain;
      }
    }
  }
  // The three plain constructs, at every place.
  EXPECT_EQ(plain, 3 * 201);
}

// Every byte value, in the middle of a long line and near its end (where
// the shortcut looks at bytes in runs and one by one): those that could
// start or change a construct send the text to the parser, any other is
// text. A line break and a lone "]" are text as well, here.
TEST(PageLinks, EveryByteValueIsTextOrLeftToTheParser) {
  // The parameter is unsigned because a plain char may be signed; bytes from 0x80 up would then be
  // negative and count as control characters. The opening bracket is in the list since an
  // unmatched one would stand before the closing link. Characters such as # and > are missing
  // because they mean something only at the start of a line.
  auto left_to_parser = [](unsigned char c) {
    return (c < 0x20 && c != '\n') || c == '[' || c == '\\' || c == '^' || c == '_' || c == '`' ||
           c == '|' || c == '}' || c == '~' || c == 0x7f || c == '&' || c == '*' || c == '<';
  };
  // The texts are 81 and 171 bytes long. Counted in windows of 64, byte 40 lies in the first full
  // window, while byte 130 lies behind the last full one, which ends at 128.
  for (size_t before : {40, 130}) {
    for (int value = 0; value < 256; ++value) {
      std::string body =
          std::string(before, 'a') + static_cast<char>(value) + std::string(30, 'a') + " [c](c.md)";
      std::optional<std::vector<PageLink>> links = find_plain_text_links("pages/index.md", body);
      // Checked in both directions: declining a harmless byte is a failure just as accepting a
      // special one is.
      EXPECT_EQ(links.has_value(), !left_to_parser(static_cast<unsigned char>(value)))
          << "byte " << value << " after " << before;
      if (links) {
        // The byte itself must add nothing, so the closing link is the sole result.
        EXPECT_EQ(*links, (std::vector{PageLink{"c.md", false}})) << "byte " << value;
      }
    }
  }
}

// The processor picks how the shortcut looks over a window of bytes; the
// tests above run only the way this machine has. Every way it has gives the
// bits of looking one byte at a time, for each byte value at each place of a
// window and for windows of random bytes.
TEST(PageLinks, EveryWayOfLookingOverAWindowGivesTheSameBits) {
  std::mt19937 rng(20270104);
  // Holds 256 times 64 windows with one chosen byte, then 2000 random ones, 18384 in all. They are
  // built once and used for each way.
  std::vector<std::string> windows;
  for (int value = 0; value < 256; ++value)
    for (size_t at = 0; at < 64; ++at) {
      // The filler is a letter that is plain text to the shortcut, so a wrong bit can be traced to
      // the one byte that differs.
      std::string window(64, 'a');
      window[at] = static_cast<char>(value);
      windows.push_back(window);
    }
  for (int n = 0; n < 2000; ++n) {
    std::string window(64, '\0');
    // Random windows mix many special bytes, which shows whether neighbouring bytes disturb each
    // other's bits.
    for (char& c : window) c = static_cast<char>(rng() % 256);
    windows.push_back(window);
  }
  int ways = 0;
  for (ByteWindowScan way : {ByteWindowScan::sse2, ByteWindowScan::avx2}) {
    // A way the processor lacks must not be called, as its instructions would end the test
    // program, so it is skipped and not counted.
    if (!can_scan_byte_window(way)) continue;
    ++ways;
    for (const std::string& window : windows)
      ASSERT_EQ(special_bytes_of_window(window.data(), way),
                special_bytes_of_window(window.data(), ByteWindowScan::one_by_one))
          << "way " << static_cast<int>(way) << ", window " << testing::PrintToString(window);
  }
#ifdef __SSE2__
  // Without this the test would pass with nothing compared if each way were reported as
  // unavailable. A build with SSE2 enabled can count on at least that one.
  EXPECT_GE(ways, 1);
#endif
}

struct LocateCase {
  const char* name;
  // The page's own file, given from the site folder like the expected path.
  std::string from;
  PageLink link;
  LinkPlace::Kind kind;
  // Empty for the kinds outside and unchecked, which name no file to look for.
  std::string path;
};

// The starting folder depends on what is linked. A Markdown link starts at the page's folder,
// unless it begins with pages/ or posts/: from pages/guide/a.md, ./../about.md gives
// pages/about.md. Images and other files start at the site folder, so img/x.png on the same page
// stays img/x.png, and ../img/x.png already climbs out.
TEST(PageLinks, LocatesTargetsInTheSiteFolder) {
  using K = LinkPlace::Kind;
  // Some cases settle which rule comes first. An image named x.md is still a file, not a page. A
  // path that climbs out but names assets is unchecked rather than outside, since assets have
  // their own check.
  const LocateCase cases[] = {
      {"relative to the page's folder", "pages/guide/a.md", link("b.md"), K::page,
       "pages/guide/b.md"},
      {"dot and dot-dot", "pages/guide/a.md", link("./../about.md"), K::page, "pages/about.md"},
      {"a variant's folder", "pages/guide/a.fr.md", link("b.md"), K::page, "pages/guide/b.md"},
      {"site-relative pages/", "pages/guide/a.md", link("pages/about.md"), K::page,
       "pages/about.md"},
      {"site-relative posts/", "pages/a.md", link("posts/2026/x.md"), K::page, "posts/2026/x.md"},
      {"the application's form", "posts/x.md", link("#/pages/a%20b.md"), K::page, "pages/a b.md"},
      {"fragment and query dropped", "pages/a.md", link("b.md?x=1#top"), K::page, "pages/b.md"},
      {"percent escapes decoded", "pages/a.md", link("my%20page.md"), K::page, "pages/my page.md"},
      {"a lone percent stays", "pages/a.md", link("100%.md"), K::page, "pages/100%.md"},
      {"climbing out of the site", "pages/a.md", link("../../x.md"), K::outside, ""},
      {"to the site folder's Markdown", "pages/a.md", link("../README.md"), K::page, "README.md"},
      {"images load from the site folder", "pages/guide/a.md", image("img/x.png"), K::file,
       "img/x.png"},
      {"other files load from the site folder", "pages/guide/a.md", link("files/x.pdf"), K::file,
       "files/x.pdf"},
      {"an image named .md is a file", "pages/a.md", image("x.md"), K::file, "x.md"},
      {"assets are the asset check's", "pages/guide/a.md", image("assets/x.png"), K::unchecked, ""},
      {"also when reached by ..", "pages/a.md", link("../assets/x.md"), K::unchecked, ""},
      {"or by climbing out", "pages/a/b.md", image("../assets/x.png"), K::unchecked, ""},
      {"climbing out elsewhere", "pages/a.md", image("../img/x.png"), K::outside, ""},
      {"only a fragment after #/", "pages/a.md", link("#/"), K::unchecked, ""},
  };
  for (const LocateCase& c : cases) {
    LinkPlace place = locate_link(c.from, c.link);
    // Kind and path are compared separately, so a failure shows whether the target was classed
    // wrongly or merely resolved to the wrong place.
    EXPECT_EQ(place.kind, c.kind) << c.name;
    EXPECT_EQ(place.path, c.path) << c.name;
  }
}

}  // namespace
}  // namespace ustel
