// The installable web app files: manifest.json and service-worker.js.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "site/values.h"
#include "util/pieced_file.h"

namespace ustel {

struct BuildState;

std::vector<std::string> precache_list(const std::filesystem::path& site_path, const Value& cfg);

// Writes both files and prints their stage lines. `search_json`, when
// given, stands for the bytes of search.json in the cache name (a rebuild
// that writes the file only later).
void generate_pwa(const std::filesystem::path& site_path, const Value& cfg,
                  const PiecedFile* search_json = nullptr);

// Runs generate_pwa when the `pwa` yes-flag is on.
void run_pwa_stage(const BuildState& state, const PiecedFile* search_json = nullptr);

}  // namespace ustel
