#include "util/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace ustel {

namespace fs = std::filesystem;

DirListing list_directory(const fs::path& dir) {
  DirListing out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  out.ok = true;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    fs::path full = dir / name;
    struct stat lst {};
    if (::lstat(full.c_str(), &lst) != 0) {
      out.files.emplace_back(name);
      continue;
    }
    if (S_ISDIR(lst.st_mode)) {
      out.dirs.emplace_back(name);
    } else if (S_ISLNK(lst.st_mode)) {
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        out.dir_links.emplace_back(name);
      else
        out.files.emplace_back(name);
    } else {
      out.files.emplace_back(name);
    }
  }
  ::closedir(d);
  std::sort(out.files.begin(), out.files.end());
  std::sort(out.dirs.begin(), out.dirs.end());
  std::sort(out.dir_links.begin(), out.dir_links.end());
  return out;
}

static void collect_in_path_order(const fs::path& dir, const std::string& rel,
                                  std::vector<std::string>& out) {
  DirListing listing = list_directory(dir);
  if (!listing.ok) return;
  // Files and folders interleave by name: a folder's contents sit where its
  // name sorts, which is component-wise path order.
  size_t f = 0, d = 0;
  while (f < listing.files.size() || d < listing.dirs.size()) {
    bool take_file = d == listing.dirs.size() ||
                     (f < listing.files.size() && listing.files[f] < listing.dirs[d]);
    if (take_file) {
      out.push_back(rel + "/" + listing.files[f++]);
    } else {
      const std::string& name = listing.dirs[d++];
      collect_in_path_order(dir / name, rel + "/" + name, out);
    }
  }
}

std::vector<std::string> files_in_path_order(const fs::path& site_root, const std::string& sub) {
  std::vector<std::string> out;
  fs::path dir = site_root / sub;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  collect_in_path_order(dir, sub, out);
  return out;
}

}  // namespace ustel
