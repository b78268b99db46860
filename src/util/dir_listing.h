// Listing folders in a fixed order, for every walk the tool makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ustel {

struct DirListing {
  bool ok = false;                 // false when the folder could not be listed
  std::vector<std::string> files;  // names of non-folders (links to files, broken links, ...)
  // One flag per name of `files`: true when the folder reported a regular
  // file (not a link, a pipe or a device), so a reader need not ask again.
  std::vector<bool> regular;
  std::vector<std::string> dirs;       // names of real subfolders; links to folders are in neither
  std::vector<std::string> dir_links;  // names of symbolic links to folders
};

// Names are sorted by code point (byte order of UTF-8); hidden names included.
DirListing list_directory(const std::filesystem::path& dir);
// The same for an open folder; takes ownership of `dir_fd` and closes it.
DirListing list_directory_fd(int dir_fd);
// The same for an open folder that stays open for the caller (its read
// position is then at the end).
DirListing list_open_directory(int dir_fd);

// Site-relative paths ("/" separators) of every file at any depth below
// `site_root / sub`, in ascending order compared component by component
// (pages/a/x.md before pages/a-b.md). Links to folders are not followed;
// links to files count as files; folders that cannot be listed are skipped.
std::vector<std::string> files_in_path_order(const std::filesystem::path& site_root,
                                             const std::string& sub);

}  // namespace ustel
