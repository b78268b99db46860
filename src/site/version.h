// The version marker on the first line of config.yml and how a site's version
// compares with the tool's.
#pragma once

#include <gmpxx.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ustel {

inline constexpr const char* CLI_VERSION = "0.4.0";
inline constexpr const char* CLI_RELEASE_DATE = "17 May 2026";
inline constexpr const char* MIN_SUPPORTED_VERSION = "0.3";

struct VersionStatus {
  std::string code;     // "unsupported", "outdated", "newer" or "ok"
  std::string message;  // e.g. "v0.3 — update available (CLI is v0.4.0)"
};

// The marker's version text (digits as written), or nullopt.
std::optional<std::string> read_site_version(const std::filesystem::path& site_path);
// The same search on a line of text.
std::optional<std::string> find_version_marker(const std::string& first_line);

std::vector<mpz_class> _parse_ver(const std::string& v);
VersionStatus version_status(const std::string& site_version);

// What a command does with a site's version status: "unsupported" fails
// with "Site version not supported: {msg}", "outdated" and "newer" print
// "Warning: {msg}" in yellow, "ok" says nothing.
void check_version_status(const VersionStatus& status);

}  // namespace ustel
