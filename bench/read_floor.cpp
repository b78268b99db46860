// The read floor: the cheapest honest way to do the work no build can avoid.
// Walks pages/ and posts/ of a site folder and opens, reads (1 MiB buffer)
// and closes every file once, on one thread. Prints the number of files and
// bytes read, so a run that read nothing is easy to see.
//
//     ustel_read_floor SITE [--copy-to FILE] [--yaml] [--threads N]
//
// With --copy-to it also writes every byte it reads, in order and 1 MiB at a
// time (starting the writeback of every 8 MiB), to FILE as a build replaces
// search.json: a new file beside it, synced to the disk, then renamed over
// the old one. That is the least any build that puts the pages' text into
// one durable file must do, a second yardstick beside the first.
//
// With --yaml it also runs LibYAML's event parser over each file's front
// matter (the text between a first line "---" and the next line that
// starts with "---"), building nothing from the events: how much of a
// build's time the parser it uses takes before anything of the build's own
// runs. Prints the number of events too.
//
// With --threads the walk only lists the files (holding a bounded number of
// folders open), and N threads take them in turn as they are listed and do
// the same work on each; copies are written under a lock, in whatever order
// the threads read them. The options combine: all three give the least a
// build with this parser and this durable output could take on N cores,
// doing nothing of its own. A folder that cannot be opened stops the
// program: a yardstick that skipped work would flatter it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;
constexpr unsigned long long WRITEBACK_STEP = 8ull << 20;

// The one file every thread's copy goes to.
struct Copy {
  int fd = -1;
  std::mutex lock;                  // held around each write
  unsigned long long written = 0;   // bytes written so far
  unsigned long long flushing = 0;  // bytes whose writeback has been started
};

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  bool yaml = false;  // parse each front matter
  unsigned long long events = 0;
  Copy* copy = nullptr;  // where what is read is written too, or nullptr
  std::string copied;    // read but not yet written: written 1 MiB at a time
};

struct Listing;

// A folder of the listing walk of --threads, closed when the walk has left
// it and its last listed file has been read.
struct OpenFolder {
  int fd;
  Listing& listing;
  OpenFolder(int open_fd, Listing& l);
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();
};

struct Listed {
  std::shared_ptr<OpenFolder> folder;
  std::string name;
};

// The files listed so far and not yet taken. The walk hands them over
// while the readers already read, as a build's scan does. Every listed file
// holds its folder open until it is read, and a large site has more folders
// than a process may keep open, so the walk waits while many are open.
struct Listing {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Listed> waiting;
  bool walked = false;           // the walk is over: nothing more comes
  size_t open_folders = 0;       // held by listed files, or by the walk
  size_t most_open_folders = 1;  // a share of the process's limit
  std::vector<Listed> batch;     // the walk's own, not yet handed over
};

constexpr size_t BATCH = 64;

// The folders the listing walk may keep open: enough that the readers never
// wait for the walk, well within the process's limit on open files (the
// walk also holds a stream per folder above the one it lists).
size_t _most_open_folders() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::max<size_t>(1, std::min<size_t>(256, limit.rlim_cur / 4));
}

OpenFolder::OpenFolder(int open_fd, Listing& l) : fd(open_fd), listing(l) {
  std::lock_guard<std::mutex> held(listing.lock);
  ++listing.open_folders;
}

OpenFolder::~OpenFolder() {
  ::close(fd);
  {
    std::lock_guard<std::mutex> held(listing.lock);
    --listing.open_folders;
  }
  listing.changed.notify_all();
}

void _hand_over(Listing& listing, bool last) {
  {
    std::lock_guard<std::mutex> held(listing.lock);
    for (Listed& l : listing.batch) listing.waiting.push_back(std::move(l));
    listing.walked = last;
  }
  listing.batch.clear();
  listing.changed.notify_all();
}

// Waits until the readers have let go of enough folders for the walk to
// keep another open.
void _wait_for_folder_room(Listing& listing) {
  std::unique_lock<std::mutex> held(listing.lock);
  listing.changed.wait(held, [&] { return listing.open_folders < listing.most_open_folders; });
}

// Up to BATCH listed files for a reader; none once every file is taken.
std::vector<Listed> _take(Listing& listing) {
  std::vector<Listed> taken;
  std::unique_lock<std::mutex> held(listing.lock);
  listing.changed.wait(held, [&] { return listing.walked || !listing.waiting.empty(); });
  while (!listing.waiting.empty() && taken.size() < BATCH) {
    taken.push_back(std::move(listing.waiting.front()));
    listing.waiting.pop_front();
  }
  return taken;
}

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

// Writes what `totals` holds of the copy, as few large writes do it.
void _write_copied(Totals& totals) {
  Copy& copy = *totals.copy;
  std::lock_guard<std::mutex> held(copy.lock);
  if (!_write_all(copy.fd, totals.copied.data(), totals.copied.size())) {
    std::perror("write");
    std::exit(1);
  }
  // Writeback starts every 8 MiB without waiting for it, so that the final
  // fsync has little left to wait for.
  copy.written += totals.copied.size();
  if (copy.written - copy.flushing >= WRITEBACK_STEP) {
    ::sync_file_range(copy.fd, static_cast<off_t>(copy.flushing),
                      static_cast<off_t>(copy.written - copy.flushing), SYNC_FILE_RANGE_WRITE);
    copy.flushing = copy.written;
  }
  totals.copied.clear();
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
    if (totals.copy) {
      totals.copied.append(buf.data(), static_cast<size_t>(n));
      if (totals.copied.size() >= BUFFER_SIZE) _write_copied(totals);
    }
  }
  ::close(fd);
  ++totals.files;
}

// Every file below the folder `dir_fd`, depth-first; links to folders are not
// followed. Each is read at once, or only listed when `listed` is given.
// Takes ownership of dir_fd.
void _walk(int dir_fd, std::vector<char>& buf, Totals& totals, Listing* listed) {
  // A listed folder's own descriptor stays open for the readers; the
  // stream reads through a copy of it.
  std::shared_ptr<OpenFolder> folder;
  int stream_fd = dir_fd;
  if (listed) {
    _hand_over(*listed, false);  // so that the readers let go of folders
    _wait_for_folder_room(*listed);
    folder = std::make_shared<OpenFolder>(dir_fd, *listed);
    stream_fd = ::dup(dir_fd);
  }
  DIR* d = stream_fd < 0 ? nullptr : ::fdopendir(stream_fd);
  if (!d) {
    if (stream_fd >= 0) ::close(stream_fd);
    if (!listed) ::close(dir_fd);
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
      if (sub < 0) {
        // A yardstick that skipped a subtree would flatter it.
        std::perror(name);
        std::exit(1);
      }
      _walk(sub, buf, totals, listed);
    } else if (type == DT_REG) {
      if (listed) {
        listed->batch.push_back({folder, name});
        if (listed->batch.size() >= BATCH) _hand_over(*listed, false);
      } else
        _read_file(dir_fd, name, buf, totals);
    }
  }
  ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  const char* copy_to = nullptr;
  bool yaml = false;
  int threads = 0;  // 0: walk and read on one thread, as the plain floor does
  bool usage = argc < 2;
  for (int i = 2; i < argc && !usage; ++i) {
    if (std::strcmp(argv[i], "--yaml") == 0) {
      yaml = true;
    } else if (std::strcmp(argv[i], "--copy-to") == 0 && i + 1 < argc) {
      copy_to = argv[++i];
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      usage = threads < 1;
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: %s SITE [--copy-to FILE] [--yaml] [--threads N]\n", argv[0]);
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
  Copy copy;
  std::string tmp;
  if (copy_to) {
    tmp = std::string(copy_to) + ".tmp";
    copy.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (copy.fd < 0) {
      std::perror(tmp.c_str());
      return 1;
    }
    totals.copy = &copy;
  }
  Listing listing;
  listing.most_open_folders = _most_open_folders();
  std::vector<Totals> each(static_cast<size_t>(threads), totals);
  std::vector<std::thread> running;
  for (Totals& mine : each) {
    running.emplace_back([&listing, &mine] {
      std::vector<char> own(BUFFER_SIZE);
      // Each run of files, and the folders it holds, is let go before the
      // next is waited for: the walk may be waiting for those folders.
      for (;;) {
        std::vector<Listed> taken = _take(listing);
        if (taken.empty()) break;
        for (const Listed& l : taken) _read_file(l.folder->fd, l.name.c_str(), own, mine);
      }
      if (mine.copy) _write_copied(mine);
    });
  }
  for (const char* folder : {"pages", "posts"}) {
    int fd = ::openat(site, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) _walk(fd, buf, totals, threads > 0 ? &listing : nullptr);
  }
  ::close(site);
  if (threads > 0) {
    _hand_over(listing, true);
    for (std::thread& t : running) t.join();
    for (const Totals& mine : each) {
      totals.files += mine.files;
      totals.bytes += mine.bytes;
      totals.events += mine.events;
    }
  }
  if (copy_to && threads == 0) _write_copied(totals);
  if (copy_to &&
      (::fsync(copy.fd) != 0 || ::close(copy.fd) != 0 || ::rename(tmp.c_str(), copy_to) != 0)) {
    std::perror(copy_to);
    return 1;
  }
  if (yaml)
    std::printf("%llu files, %llu bytes, %llu events\n", totals.files, totals.bytes, totals.events);
  else
    std::printf("%llu files, %llu bytes\n", totals.files, totals.bytes);
  return 0;
}
