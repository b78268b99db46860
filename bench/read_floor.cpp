// The read floor: the cheapest honest way to do the work no build can avoid.
// Walks pages/ and posts/ of a site folder and opens, reads (1 MiB buffer)
// and closes every file once, on one thread. Prints the number of files and
// bytes read, so a run that read nothing is easy to see.
//
//     ustel_read_floor SITE [--copy-to FILE]
//
// With --copy-to it also writes every byte it reads, in order, to FILE as a
// build replaces search.json: a new file beside it, synced to the disk, then
// renamed over the old one. That is the least any build that puts the pages'
// text into one durable file must do, a second yardstick beside the first.
//
//     ustel_read_floor SITE --yaml
//
// With --yaml it also runs LibYAML's event parser over each file's front
// matter (the text between a first line "---" and the next line that
// starts with "---"), building nothing from the events: how much of a
// build's time the parser it uses takes before anything of the build's own
// runs. Prints the number of events too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  int copy_fd = -1;   // where what is read is written too, or -1
  bool yaml = false;  // parse each front matter
  unsigned long long events = 0;
};

// LibYAML's events over the front matter at the start of `text`, counted.
void _parse_front_matter(const char* text, size_t size, Totals& totals) {
  if (size < 4 || std::memcmp(text, "---\n", 4) != 0) return;
  std::string_view rest(text + 4, size - 4);
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(rest.data()),
                               close + 1);
  for (yaml_event_t event; yaml_parser_parse(&parser, &event);) {
    bool done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    ++totals.events;
    if (done) break;
  }
  yaml_parser_delete(&parser);
}

bool _write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void _read_file(int dir_fd, const char* name, std::vector<char>& buf, Totals& totals) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (bool first = true;; first = false) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    totals.bytes += static_cast<unsigned long long>(n);
    if (first && totals.yaml) _parse_front_matter(buf.data(), static_cast<size_t>(n), totals);
    if (totals.copy_fd >= 0 && !_write_all(totals.copy_fd, buf.data(), static_cast<size_t>(n))) {
      std::perror("write");
      std::exit(1);
    }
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
  bool copy = argc == 4 && std::strcmp(argv[2], "--copy-to") == 0;
  bool yaml = argc == 3 && std::strcmp(argv[2], "--yaml") == 0;
  if (argc != 2 && !copy && !yaml) {
    std::fprintf(stderr, "usage: %s SITE [--copy-to FILE | --yaml]\n", argv[0]);
    return 2;
  }
  int site = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (site < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buf(BUFFER_SIZE);
  Totals totals;
  totals.yaml = yaml;
  std::string tmp;
  if (copy) {
    tmp = std::string(argv[3]) + ".tmp";
    totals.copy_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (totals.copy_fd < 0) {
      std::perror(tmp.c_str());
      return 1;
    }
  }
  for (const char* folder : {"pages", "posts"}) {
    int fd = ::openat(site, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) _walk(fd, buf, totals);
  }
  ::close(site);
  if (copy && (::fsync(totals.copy_fd) != 0 || ::close(totals.copy_fd) != 0 ||
               ::rename(tmp.c_str(), argv[3]) != 0)) {
    std::perror(argv[3]);
    return 1;
  }
  if (yaml)
    std::printf("%llu files, %llu bytes, %llu events\n", totals.files, totals.bytes, totals.events);
  else
    std::printf("%llu files, %llu bytes\n", totals.files, totals.bytes);
  return 0;
}
