// The installable web app files: manifest.json and service-worker.js.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// What `serve` keeps for the cache name from one rebuild to the next: the
// files read for it, with their stamps, and the last list with each
// entry's part. A rebuild whose list is the same takes the list, its order
// and its text again, and looks only at the Markdown files scanned again
// and at the files known by their stamps.
struct PwaKept {
  PwaDigests stamped;
  std::vector<std::string> rescanned;  // Markdown files read again since the last name
  // The last name's list, made from this version of the folder files (0:
  // none made yet).
  uint64_t made_from = 0;
  std::vector<std::string> list;
  std::vector<uint32_t> order;  // list indexes in code-point order
  std::string urls_json;
  std::vector<std::optional<PwaFileDigest>> parts;  // by list index
  std::vector<char> from_scan;                      // by list index: the part is the scan's
};

// `folder_files`, when given, are the files below pages/, posts/ and
// assets/ as a walk lists them (kept by `serve`); otherwise they are walked.
std::vector<std::string> precache_list(const std::filesystem::path& site_path, const Value& cfg,
                                       const std::vector<std::string>* folder_files = nullptr);

// Digests of cached files that this build already read or wrote, by
// site-relative path as the walk names them: those files are not read again.
using KnownDigests = std::unordered_map<std::string_view, FileDigest>;

// Writes both files and prints their stage lines. `known` are taken as they
// are.
void generate_pwa(const std::filesystem::path& site_path, const Value& cfg,
                  const KnownDigests* known = nullptr);

// The kept scan's side of a rebuild's web app stage.
struct PwaKeptSources {
  // The files below pages/, posts/ and assets/ as a walk lists them.
  std::function<std::vector<std::string>()> folder_files;
  // Their version: it changes whenever they do (never 0).
  std::function<uint64_t()> list_version;
  // The digests the kept scan took of the Markdown files as it read them:
  // all of them, or one (nullopt when it holds none for the path).
  std::function<KnownDigests()> all_scanned;
  std::function<std::optional<PwaFileDigest>(std::string_view)> scanned;
};

// The same for `serve`, from what it keeps: writes the same bytes as
// generate_pwa would. `nav_digest` is that of the nav.yml just written.
void generate_pwa_kept(const std::filesystem::path& site_path, const Value& cfg, PwaKept& kept,
                       const PwaKeptSources& sources, const PwaFileDigest& nav_digest);

// Runs generate_pwa when the `pwa` yes-flag is on.
void run_pwa_stage(const std::filesystem::path& site_path, const Value& cfg);

}  // namespace ustel
