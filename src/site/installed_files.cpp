/*
 * Both paths hang off one data folder, asked for again on each call; nothing here checks that they
 * exist.
 */
#include "site/installed_files.h"

#include "util/data_dir.h"

namespace ustel {

namespace {

std::filesystem::path _data_dir() { return installed_data_dir().value_or(expected_data_dir()); }

}  // namespace

std::filesystem::path installed_template_dir() { return _data_dir() / "app"; }

std::filesystem::path installed_vendors_dir() { return _data_dir() / "vendors"; }

}  // namespace ustel
