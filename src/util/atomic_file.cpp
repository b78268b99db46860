#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "util/interrupt.h"
#include "util/text_file.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_MARK = ".ustel-tmp-";

[[noreturn]] void _fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// How much a file grows before its new part is handed to the disk.
constexpr unsigned long long WRITEBACK_STEP = 8ull << 20;

void _write_all(int fd, std::string_view bytes, const fs::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      _fail("cannot write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

// The process id in a name of the form ".NAME.ustel-tmp-<pid>", or 0.
pid_t _temp_owner(std::string_view name) {
  size_t at = name.rfind(TEMP_MARK);
  if (name.empty() || name[0] != '.' || at == std::string_view::npos || at < 2) return 0;
  std::string_view digits = name.substr(at + TEMP_MARK.size());
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A file made unnamed is linked into its folder through /proc; without /proc
// (a bare chroot) temporary files are named from the start.
bool _can_link_unnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

void _link_unnamed(int fd, const fs::path& name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  int err = errno;
  // The descriptor alone serves a process allowed to link any file it can see.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return;
  _fail("cannot write", name, err);
}

// The "Umask:" line of /proc/self/status (Linux 4.7 and later).
std::optional<mode_t> _umask_from_status() {
  std::optional<std::string> status = read_file_bytes("/proc/self/status");
  if (!status) return std::nullopt;
  size_t at = status->find("\nUmask:");
  if (at == std::string::npos) return std::nullopt;
  at = status->find_first_not_of(" \t", at + 7);
  if (at == std::string::npos) return std::nullopt;
  mode_t mask = 0;
  size_t digits = 0;
  for (; at < status->size() && (*status)[at] >= '0' && (*status)[at] <= '7'; ++at, ++digits)
    mask = static_cast<mode_t>(mask * 8 + ((*status)[at] - '0'));
  if (digits == 0) return std::nullopt;
  return mask & 0777;
}

}  // namespace

mode_t process_umask() {
  static const mode_t mask = [] {
    if (std::optional<mode_t> read = _umask_from_status()) return *read;
    // Without /proc there is no other way to learn it than to set it; this
    // runs once, and the command line asks before any thread starts.
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

fs::path temp_file_name(const fs::path& path, pid_t pid) {
  std::string name = ".";
  name += path.filename().native();
  name += TEMP_MARK;
  name += std::to_string(pid);
  fs::path tmp = path;
  tmp.replace_filename(name);
  return tmp;
}

void remove_stale_temp_files(const fs::path& folder) {
  int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = _temp_owner(entry->d_name);
    if (pid == 0) continue;
    if (pid == self) {
      if (temp_file_in_progress(folder / entry->d_name)) continue;
    } else if (::kill(pid, 0) == 0 || errno != ESRCH) {
      continue;  // alive, or not ours to signal: in use
    }
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path(std::move(other.path)),
      tmp(std::move(other.tmp)),
      fd(std::exchange(other.fd, -1)),
      mode(other.mode),
      unnamed(other.unnamed),
      written(other.written),
      flushing(other.flushing),
      guard(std::move(other.guard)) {}

AtomicFile::~AtomicFile() {
  if (fd >= 0) ::close(fd);
  // An unnamed file vanishes with its descriptor; a named one (or a link) is
  // removed.
  if (guard) ::unlink(tmp.c_str());
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    this->~AtomicFile();
    new (this) AtomicFile(std::move(other));
  }
  return *this;
}

AtomicFile begin_file(const fs::path& path, TempFile how) {
  fs::path folder = path.parent_path();
  remove_stale_temp_files(folder);
  AtomicFile file;
  file.path = path;
  file.tmp = temp_file_name(path, ::getpid());

  mode_t mode = 0666 & ~process_umask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  file.mode = mode;

  if (how == TempFile::unnamed_if_possible && _can_link_unnamed())
    file.fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  file.unnamed = file.fd >= 0;
  // Named from the start, the file is removed by an interrupt from here on;
  // unnamed, only once it is linked under its temporary name.
  if (!file.unnamed) {
    file.guard = std::make_unique<TempFileGuard>(file.tmp);
    file.fd = ::open(file.tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file.fd < 0) {
      int err = errno;
      file.guard.reset();
      _fail("cannot write", path, err);
    }
  }
  return file;
}

void append_to_file(AtomicFile& file, std::string_view bytes) {
  _write_all(file.fd, bytes, file.tmp);
  file.written += bytes.size();
  // Start writing back what has piled up without waiting for it; a failure
  // here shows again in the fsync that ends the file.
  if (file.written - file.flushing >= WRITEBACK_STEP) {
    ::sync_file_range(file.fd, static_cast<off_t>(file.flushing),
                      static_cast<off_t>(file.written - file.flushing), SYNC_FILE_RANGE_WRITE);
    file.flushing = file.written;
  }
}

void sync_file(AtomicFile& file) {
  if (::fchmod(file.fd, static_cast<mode_t>(file.mode)) != 0 || ::fsync(file.fd) != 0)
    _fail("cannot write", file.tmp, errno);
}

namespace {

// Synced, closed and under its temporary name: ready to be put in place.
void _close_pending(AtomicFile& file) {
  if (file.fd < 0) return;  // a link: nothing was written
  sync_file(file);
  if (file.unnamed) {
    file.guard = std::make_unique<TempFileGuard>(file.tmp);
    // A file of this name can only be left by an earlier process that had
    // this process's id.
    ::unlink(file.tmp.c_str());
    _link_unnamed(file.fd, file.tmp);  // on failure the destructor cleans up
  }
  int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(file.tmp.c_str());
    file.guard.reset();
    _fail("cannot write", file.tmp, err);
  }
}

void _rename_pending(AtomicFile& file) {
  if (::rename(file.tmp.c_str(), file.path.c_str()) != 0) {
    int err = errno;
    ::unlink(file.tmp.c_str());
    file.guard.reset();
    _fail("cannot replace", file.path, err);
  }
  file.guard.reset();
}

bool _drop_pending(AtomicFile& file) {
  ::unlink(file.tmp.c_str());
  file.guard.reset();
  return false;
}

}  // namespace

void commit_file(AtomicFile& file) {
  _close_pending(file);
  _rename_pending(file);
}

bool commit_file_if(AtomicFile& file,
                    const std::function<bool(const std::optional<std::string>&)>& as_read) {
  return commit_file_if_at(file, [&as_read](const fs::path* old) {
    return as_read(old ? read_file_bytes(*old) : std::nullopt);
  });
}

bool commit_file_if_at(AtomicFile& file,
                       const std::function<bool(const std::filesystem::path*)>& as_read) {
  _close_pending(file);
  const char* tmp = file.tmp.c_str();
  const char* path = file.path.c_str();
  if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
    // The old file now has the temporary name: it is removed only once it
    // was found as read. Otherwise it takes its name back, and where even
    // that fails it stays under the temporary name rather than being lost.
    auto put_back = [&] {
      if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) return true;
      file.guard.reset();
      return false;
    };
    bool as_was = false;
    try {
      as_was = as_read(&file.tmp);
    } catch (...) {
      if (put_back()) _drop_pending(file);
      throw;
    }
    if (!as_was) {
      if (put_back()) return _drop_pending(file);
      _fail("cannot replace", file.path, errno);
    }
    ::unlink(tmp);
    file.guard.reset();
    return true;
  }
  if (errno == ENOENT) {
    // No old file: the new one takes the name only while it stays free.
    if (!as_read(nullptr)) return _drop_pending(file);
    if (::renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      file.guard.reset();
      return true;
    }
    if (errno == EEXIST) return _drop_pending(file);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      int err = errno;
      _drop_pending(file);
      _fail("cannot replace", file.path, err);
    }
  } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    int err = errno;
    _drop_pending(file);
    _fail("cannot replace", file.path, err);
  }
  std::error_code ec;
  const bool exists = fs::exists(file.path, ec);
  if (!as_read(exists ? &file.path : nullptr)) return _drop_pending(file);
  _rename_pending(file);
  return true;
}

void write_file_atomic(const fs::path& path, std::string_view bytes, TempFile how) {
  write_file_atomic_streamed(
      path, [&](const ByteSink& sink) { sink(bytes); }, how);
}

void write_file_atomic_streamed(const fs::path& path,
                                const std::function<void(const ByteSink&)>& produce, TempFile how) {
  AtomicFile file = begin_file(path, how);
  produce([&](std::string_view piece) { append_to_file(file, piece); });
  commit_file(file);
}

void link_file_atomic(const fs::path& from, const fs::path& to) {
  AtomicFile file;
  file.path = to;
  file.tmp = temp_file_name(to, ::getpid());
  file.guard = std::make_unique<TempFileGuard>(file.tmp);
  ::unlink(file.tmp.c_str());  // only an earlier process with this process's id left it
  try {
    if (::link(from.c_str(), file.tmp.c_str()) != 0) _fail("cannot link", from, errno);
    commit_file(file);
  } catch (const fs::filesystem_error& e) {
    throw fs::filesystem_error("cannot keep a copy", from, to, e.code());
  }
}

}  // namespace ustel
