// The read floor: the cheapest honest way to do the work no build can avoid.
// Walks pages/ and posts/ of a site folder and opens, reads (1 MiB buffer)
// and closes every file once, on one thread. Prints the number of files and
// bytes read, so a run that read nothing is easy to see.
//
//     ustel_read_floor SITE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

void _read_file(int dir_fd, const char* name, std::vector<char>& buf, Totals& totals) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    totals.bytes += static_cast<unsigned long long>(n);
  }
  ::close(fd);
  ++totals.files;
}

// Every file below the folder `dir_fd`, depth-first; links to folders are not
// followed. Takes ownership of dir_fd.
void _walk(int dir_fd, std::vector<char>& buf, Totals& totals) {
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      int sub = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) _walk(sub, buf, totals);
    } else if (type == DT_REG) {
      _read_file(dir_fd, name, buf, totals);
    }
  }
  ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SITE\n", argv[0]);
    return 2;
  }
  int site = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (site < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buf(BUFFER_SIZE);
  Totals totals;
  for (const char* folder : {"pages", "posts"}) {
    int fd = ::openat(site, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) _walk(fd, buf, totals);
  }
  ::close(site);
  std::printf("%llu files, %llu bytes\n", totals.files, totals.bytes);
  return 0;
}
