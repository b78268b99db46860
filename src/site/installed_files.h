// What a site can take from the files installed with the tool, without the
// network: the starter template and checked copies of the CDN files.
#pragma once

#include <filesystem>

namespace ustel {

// The starter template: the folder "app" of the data folder (util/data_dir),
// or where it should be when no data folder is found.
std::filesystem::path installed_template_dir();

// The copies of the CDN files, each named as the last component of its
// destination in the site: the folder "vendors" of the data folder, or where
// it should be.
std::filesystem::path installed_vendors_dir();

}  // namespace ustel
