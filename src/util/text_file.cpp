#include "util/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "util/interrupt.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

std::optional<std::string> read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string normalise_line_endings(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  if (bytes->find('\r') == std::string::npos) return bytes;  // the common case: no copy
  return normalise_line_endings(*bytes);
}

namespace {

constexpr std::string_view TEMP_MARK = ".ustel-tmp-";

[[noreturn]] void _fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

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

}  // namespace

fs::path temp_file_name(const fs::path& path, pid_t pid) {
  fs::path tmp = path;
  tmp.replace_filename("." + path.filename().string() + std::string(TEMP_MARK) +
                       std::to_string(pid));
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

void write_file_atomic(const fs::path& path, std::string_view bytes, TempFile how) {
  write_file_atomic_streamed(
      path, [&](const ByteSink& sink) { sink(bytes); }, how);
}

void write_file_atomic_streamed(const fs::path& path,
                                const std::function<void(const ByteSink&)>& produce, TempFile how) {
  fs::path folder = path.parent_path();
  remove_stale_temp_files(folder);
  const fs::path tmp = temp_file_name(path, ::getpid());

  mode_t mode = 0666 & ~current_umask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  int fd = -1;
  if (how == TempFile::unnamed_if_possible && _can_link_unnamed())
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  // Named from the start, the file is removed by an interrupt from here on;
  // unnamed, only once it is linked under its temporary name.
  std::optional<TempFileGuard> guard;
  if (!unnamed) {
    guard.emplace(tmp);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _fail("cannot write", path, errno);
  }
  try {
    produce([&](std::string_view piece) { _write_all(fd, piece, tmp); });
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) _fail("cannot write", tmp, errno);
    if (unnamed) {
      guard.emplace(tmp);
      // A file of this name can only be left by an earlier process that had
      // this process's id.
      ::unlink(tmp.c_str());
      _link_unnamed(fd, tmp);
    }
  } catch (...) {
    ::close(fd);
    if (guard) ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    _fail("cannot write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    _fail("cannot replace", path, err);
  }
}

}  // namespace ustel
