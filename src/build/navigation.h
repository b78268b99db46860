// The navigation model: merging sections with the previous nav.yml and
// building the page list.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel {

struct MergedSections {
  std::vector<Value> sections;            // section mappings in merged order
  std::vector<std::string> auto_created;  // codes (display text) in creation order
};

// One total order over sort keys and codes of any kind: numbers (booleans as
// 0 and 1) by value before every other kind, which compare by display text.
int compare_order_keys(const Value& a, const Value& b);

MergedSections merge_sections(const std::vector<const ContentRecord*>& primary_records,
                              const std::vector<Value>& existing_sections);

std::vector<Value> build_page_nav(const std::vector<VariantGroup>& page_groups,
                                  const std::vector<Value>& existing_pages, bool categories_use,
                                  const std::optional<std::string>& default_code);

// "\nNotice: {n} section(s) auto-created: ...\nEdit nav.yml to set ..."; empty
// when nothing was created.
std::string auto_creation_notice(const std::vector<std::string>& auto_created);

}  // namespace ustel
