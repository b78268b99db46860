#include "util/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Bytes asked of the kernel per read of a folder: a folder of several
// thousand pages is read in one go, where a DIR stream's 32 KiB takes many.
constexpr size_t LISTING_BUFFER_SIZE = size_t{256} << 10;

struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ...
};

// The entries of an open folder but "." and "..", in the folder's own order;
// false when it cannot be read at all.
bool _read_entries(int dir_fd, std::vector<Entry>& entries) {
  // The buffer is kept per thread: every folder of a walk is read whole
  // before the next is opened.
  thread_local std::unique_ptr<char[]> buffer(new char[LISTING_BUFFER_SIZE]);
  for (bool first = true;; first = false) {
    ssize_t n = ::getdents64(dir_fd, buffer.get(), LISTING_BUFFER_SIZE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return !first;  // a failure later keeps what was read, as readdir does
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      entries.push_back({name, e->d_type});
    }
  }
}

}  // namespace

DirListing list_open_directory(int dir_fd) {
  DirListing out;
  std::vector<Entry> entries;
  if (!_read_entries(dir_fd, entries)) return out;
  out.ok = true;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (Entry& e : entries) {
    // The entry's own type spares a stat per name; only a link (is its
    // target a folder?) or a file system that gives no type needs one.
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat lst {};
      if (::fstatat(dir_fd, e.name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
        type = DT_UNKNOWN;
      } else {
        type = S_ISDIR(lst.st_mode)   ? DT_DIR
               : S_ISLNK(lst.st_mode) ? DT_LNK
               : S_ISREG(lst.st_mode) ? DT_REG
                                      : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      out.dirs.push_back(std::move(e.name));
      continue;
    }
    if (type == DT_LNK) {
      struct stat st {};
      if (::fstatat(dir_fd, e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        out.dir_links.push_back(std::move(e.name));
        continue;
      }
    }
    out.files.push_back(std::move(e.name));
    out.regular.push_back(type == DT_REG);
  }
  return out;
}

DirListing list_directory_fd(int dir_fd) {
  DirListing out = list_open_directory(dir_fd);
  ::close(dir_fd);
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
