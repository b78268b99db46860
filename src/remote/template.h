// Downloading the starter template through the GitHub contents API.
#pragma once

#include <filesystem>
#include <string>

#include "remote/https.h"

namespace ustel {

std::string github_contents_api(const RemoteSettings& settings);

// Prints the progress lines; throws CommandError("Download failed: ...").
void download_template(const std::filesystem::path& dest, const RemoteSettings& settings);

// The same result without the network: copies the folder `source` (an
// installed template) into `dest`, printing the same lines as a download,
// entries by name in code-point order, file names indented by depth. Links
// are followed; entries other than files and folders are skipped. Throws
// CommandError when `source` is no folder ("Starter template not found:
// ...") or a file cannot be read or written ("Template copy failed: ...").
void copy_template(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace ustel
