// The installable web app files: manifest.json and service-worker.js.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "site/values.h"
#include "util/file_digest.h"

namespace ustel {

struct BuildState;

// A cached file's part in the cache name.
using PwaFileDigest = FileDigest;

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

// Digests of cached files that this build already read or wrote, by
// site-relative path as the walk names them: those files are not read again.
using KnownDigests = std::unordered_map<std::string_view, FileDigest>;

// Writes both files and prints their stage lines. `digests`, when given, are
// those of the last build and are brought up to date; `known` are taken as
// they are.
void generate_pwa(const std::filesystem::path& site_path, const Value& cfg,
                  PwaDigests* digests = nullptr,
                  const std::vector<std::string>* folder_files = nullptr,
                  const KnownDigests* known = nullptr);

// Runs generate_pwa when the `pwa` yes-flag is on.
void run_pwa_stage(const std::filesystem::path& site_path, const Value& cfg,
                   PwaDigests* digests = nullptr,
                   const std::vector<std::string>* folder_files = nullptr);

}  // namespace ustel
