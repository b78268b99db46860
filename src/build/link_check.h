// The check for links and images of the pages and posts that point inside
// the site to something that is not there or not published.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "content/scan.h"
#include "site/values.h"

namespace ustel {

// What the check reads: the records with their links, and the merged
// sections (a page in a draft section is not published).
struct LinkInputs {
  const std::filesystem::path& site_path;
  const std::vector<Value>& sections;
  const std::vector<ContentRecord>& pages;
  const std::vector<ContentRecord>& posts;
};

// The warnings, each once per file and target: files in path order (pages/,
// then posts/), a file's targets in text order. Reads the records' links, so
// it runs after the navigation stage has merged the sections. Pages and posts that are not
// published are not checked themselves.
std::vector<std::string> validate_links(const LinkInputs& in);

// Prints validate_links' warnings in yellow. Never fails the build.
void run_link_stage(const LinkInputs& in);

}  // namespace ustel
