// The check for links and images of the pages and posts that point inside
// the site to something that is not there or not published.
#pragma once

#include <string>
#include <vector>

namespace ustel {

struct BuildState;

// The warnings, each once per file and target: files in path order (pages/,
// then posts/), a file's targets in text order. Reads the records' links, so
// it runs after the navigation stage has merged the sections (a page in a
// draft section is not published). Pages and posts that are not published
// are not checked themselves.
std::vector<std::string> validate_links(const BuildState& state);

// Prints validate_links' warnings in yellow. Never fails the build.
void run_link_stage(const BuildState& state);

}  // namespace ustel
