// Where the files installed with the tool lie: found from the running
// program's own location, so that any install prefix (/usr, /usr/local, a
// folder of one's own) and a build folder all work without a setting.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ustel {

// The data folder for a program at `program`: "../share/{name}" from the
// program's folder (PREFIX/bin/x gives PREFIX/share/{name}), else
// "share/{name}" beside the program, the layout a build folder stages.
// nullopt when neither is a folder.
std::optional<std::filesystem::path> data_dir_for(const std::filesystem::path& program,
                                                  std::string_view name);

// data_dir_for the running program (/proc/self/exe), named "ustel"; nullopt
// when the program's location cannot be read or no data folder is found.
std::optional<std::filesystem::path> installed_data_dir();

// Where installed_data_dir looks first, to name in a message when nothing
// is found there ("PREFIX/share/ustel").
std::filesystem::path expected_data_dir();

}  // namespace ustel
