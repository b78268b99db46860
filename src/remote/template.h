// Downloading the starter template through the GitHub contents API.
#pragma once

#include <filesystem>
#include <string>

#include "remote/https.h"

namespace ustel {

std::string github_contents_api(const RemoteSettings& settings);

// Prints the progress lines; throws CommandError("Download failed: ...").
void download_template(const std::filesystem::path& dest, const RemoteSettings& settings);

}  // namespace ustel
