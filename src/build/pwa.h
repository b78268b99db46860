// The installable web app files: manifest.json and service-worker.js.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "site/values.h"
#include "util/pieced_file.h"

namespace ustel {

struct BuildState;

// A cached file's part in the cache name.
struct PwaFileDigest {
  unsigned long long digest = 0;  // of its bytes
  unsigned long long length = 0;
  bool complete = true;  // read to the end
};

// The digests of the cached files, kept by `serve` from one rebuild to the
// next with what identifies the file's version (device, inode, size,
// modification and change times), so that only changed files are read.
struct PwaKeptDigest {
  PwaFileDigest file;
  unsigned long long dev = 0, ino = 0;
  long long size = 0, mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
};
struct PwaDigests {
  std::unordered_map<std::string, PwaKeptDigest> by_path;  // by site-relative path
};

// `folder_files`, when given, are the files below pages/, posts/ and
// assets/ as a walk lists them (kept by `serve`); otherwise they are walked.
std::vector<std::string> precache_list(const std::filesystem::path& site_path, const Value& cfg,
                                       const std::vector<std::string>* folder_files = nullptr);

// Writes both files and prints their stage lines. `search_json`, when
// given, stands for the bytes of search.json in the cache name (a rebuild
// that writes the file only later); `digests`, when given, are those of the
// last build and are brought up to date.
void generate_pwa(const std::filesystem::path& site_path, const Value& cfg,
                  const PiecedFile* search_json = nullptr, PwaDigests* digests = nullptr,
                  const std::vector<std::string>* folder_files = nullptr);

// Runs generate_pwa when the `pwa` yes-flag is on.
void run_pwa_stage(const std::filesystem::path& site_path, const Value& cfg,
                   const PiecedFile* search_json = nullptr, PwaDigests* digests = nullptr,
                   const std::vector<std::string>* folder_files = nullptr);

}  // namespace ustel
