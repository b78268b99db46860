// The installable web app files: manifest.json and service-worker.js.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "site/values.h"

namespace ustel {

struct BuildState;

std::vector<std::string> precache_list(const std::filesystem::path& site_path, const Value& cfg);

// Writes both files and prints their stage lines.
void generate_pwa(const std::filesystem::path& site_path, const Value& cfg);

// Runs generate_pwa when the `pwa` yes-flag is on.
void run_pwa_stage(const BuildState& state);

}  // namespace ustel
