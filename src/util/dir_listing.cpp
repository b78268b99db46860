#include "util/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ustel {

namespace fs = std::filesystem;

DirListing list_directory_fd(int dir_fd) {
  DirListing out;
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return out;
  }
  out.ok = true;
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The entry's own type spares a stat per name; only a link (is its
    // target a folder?) or a file system that gives no type needs one.
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat lst {};
      if (::fstatat(dir_fd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
        out.files.emplace_back(name);
        continue;
      }
      type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISLNK(lst.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      out.dirs.emplace_back(name);
    } else if (type == DT_LNK) {
      struct stat st {};
      if (::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode))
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

DirListing list_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  return list_directory_fd(fd);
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
