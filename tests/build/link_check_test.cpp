/*
 * Builds small sites in memory and compares the link warnings they give with the expected texts.
 * Each case lists page records and their links; find_site_links looks up the targets among them,
 * and link_warnings then judges what was found against the sections, which decide whether a page
 * is published.
 */
#include "build/link_check.h"

#include <gtest/gtest.h>

#include "build/nav_test_util.h"
#include "support/test_support.h"

namespace ustel {
namespace {

using test::map_of;
using test::page;
using test::TempDir;

// A page of the section `section` (none when empty), with variant `code`.
ContentRecord linking(const std::string& file, std::vector<PageLink> links,
                      const std::string& section = "",
                      std::optional<std::string> code = std::nullopt) {
  // The code has to be the suffix in the file name, since page cuts it from the base by length:
  // pages/about.fr.md with fr has the base pages/about.
  ContentRecord r =
      page(file, Value("T"), Value(), section.empty() ? Value() : Value(section), std::move(code));
  r.links = std::move(links);
  return r;
}

PageLink to(std::string target) { return {std::move(target), false}; }

std::string warning(std::string_view kind, std::string_view target, std::string_view from) {
  return "Warning: " + std::string(kind) + ": " + std::string(target) +
         "\n  Linked from: " + std::string(from);
}

constexpr std::string_view MISSING = "link target not found";
constexpr std::string_view UNPUBLISHED = "link to an unpublished page";

struct LinkCheckCase {
  const char* name;
  std::vector<ContentRecord> pages;
  std::vector<std::string> expected;
};

// The same links, on sites with and without variants: the index by base is
// made only where a page has variants, and a link finds its page either way.
TEST(LinkCheck, WarnsOfMissingAndUnpublishedPagesWithAndWithoutVariants) {
  // Targets resolve from the linking page's folder or from the site's root, so b.md and
  // pages/b.md#top both find pages/b.md. In the third case about.md has no file of its own and
  // opens its published fr variant, while only.md has just a variant in the draft section.
  const std::vector<LinkCheckCase> cases = {
      {"no variants: published, hidden and missing",
       {linking("pages/a.md",
                {to("b.md"), to("pages/hidden.md"), to("gone.md"), to("pages/b.md#top")}),
        linking("pages/b.md", {}), linking("pages/hidden.md", {}, "internal")},
       {warning(UNPUBLISHED, "pages/hidden.md", "pages/a.md"),
        warning(MISSING, "gone.md", "pages/a.md")}},
      {"no variants: a page of a draft section is not checked itself",
       {linking("pages/hidden.md", {to("gone.md")}, "internal"),
        linking("pages/a.md", {to("gone.md")})},
       {warning(MISSING, "gone.md", "pages/a.md")}},
      {"variants: the base opens a published variant",
       {linking("pages/a.md", {to("about.md"), to("about.fr.md"), to("only.md")}),
        linking("pages/about.fr.md", {}, "", "fr"),
        linking("pages/only.de.md", {}, "internal", "de")},
       {warning(UNPUBLISHED, "only.md", "pages/a.md")}},
      {"variants: a hidden base file beside a published variant",
       {linking("pages/a.md", {to("x.md"), to("x.fr.md"), to("y.md")}),
        linking("pages/x.md", {}, "internal"), linking("pages/x.fr.md", {}, "", "fr")},
       {warning(MISSING, "y.md", "pages/a.md")}},
  };
  // No page files are written here; the targets are found through the records.
  TempDir site;
  const std::vector<Value> sections = {
      map_of({{"code", Value("internal")}, {"pagesvisibility", Value("draft")}})};
  for (const LinkCheckCase& c : cases) {
    std::vector<ContentRecord> posts;
    FoundLinks found = find_site_links({site.path, c.pages, posts});
    EXPECT_EQ(link_warnings(found, sections), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ustel
