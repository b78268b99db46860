// Making a site work offline: local copies of its CDN files and web fonts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "remote/cdn_deps.h"
#include "remote/https.h"

namespace ustel {

// Selects nothing itself: runs the whole sequence on an already chosen folder.
// `deps` is the table of files to copy; tests pass their own. With
// `installed` (offline), each file is copied from that folder instead of
// downloaded, checked against the same digest, and the web fonts, which
// only the network has, are left to it: their links stay, with one warning.
void fetch_deps_for_site(const std::filesystem::path& site_path, const RemoteSettings& settings,
                         const std::vector<CdnDep>& deps = CDN_DEPS,
                         const std::optional<std::filesystem::path>& installed = std::nullopt);

}  // namespace ustel
