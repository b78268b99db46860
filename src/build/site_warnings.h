// Warnings every build and rebuild prints about the site's own files, where
// a mistake would otherwise pass without a word.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "content/scan.h"

namespace ustel {

// A site folder without index.html shows nothing in a browser: the warning
// that says where the starter template's one lies. nullopt when there is one.
std::optional<std::string> missing_index_warning(const std::filesystem::path& site_path);

// One warning per page, then per post, whose front matter could not be read
// (content/scan: frontmatter_warning), in scan order.
void print_frontmatter_warnings(const ScanResult& pages, const ScanResult& posts);

}  // namespace ustel
