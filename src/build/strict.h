// `--strict`: a build that printed any warning fails, after writing its files
// as usual, so that CI catches a broken reference.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ustel {

struct BuildState;

// Each page, then post, whose file name ends in what looks like a category
// code but is none of the site's, so that it became a page of its own.
std::vector<std::string> stray_code_warnings(const BuildState& state);

// What a normal build passes over without a word, as warnings, in this
// order: a config.yml or theme file that gives no settings, values of
// config.yml that cannot be used as meant (site/config_check), and the
// stray codes the build noted (BuildState::stray_codes).
std::vector<std::string> strict_warnings(const BuildState& state);

// The end of a --strict build: prints strict_warnings in yellow, then throws
// CommandError "--strict: the build printed N warning(s)." when any warning
// was printed since warning_count() read `warnings_before`.
void finish_strict_build(const BuildState& state, size_t warnings_before);

}  // namespace ustel
