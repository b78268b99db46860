#include "util/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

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

std::optional<std::string> read_regular_text_file_at(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than the size asks for the end of the file in the same
  // read: a regular file gives fewer bytes than asked only at its end.
  std::string data;
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have < data.size()) break;
    data.resize(data.size() * 2);  // it grew since the fstat
  }
  ::close(fd);
  data.resize(have);
  if (!is_valid_utf8(data)) return std::nullopt;
  if (data.find('\r') == std::string::npos) return data;
  return normalise_line_endings(data);
}

static void write_all(int fd, std::string_view bytes, const fs::path& tmp) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot write", tmp,
                                 std::error_code(errno, std::generic_category()));
    }
    done += static_cast<size_t>(n);
  }
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  write_file_atomic_streamed(path, [&](const ByteSink& sink) { sink(bytes); });
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path(std::move(other.path)),
      tmp(std::move(other.tmp)),
      fd(std::exchange(other.fd, -1)),
      mode(other.mode),
      guard(std::move(other.guard)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    this->~PendingFile();
    new (this) PendingFile(std::move(other));
  }
  return *this;
}

PendingFile::~PendingFile() {
  if (fd < 0) return;
  ::close(fd);
  ::unlink(tmp.c_str());
}

PendingFile begin_file(const fs::path& path) {
  PendingFile file;
  file.path = path;
  file.tmp = path;
  std::string tmp_name = ".";
  tmp_name += path.filename().string();
  tmp_name += ".ustel-tmp-";
  tmp_name += std::to_string(::getpid());
  file.tmp.replace_filename(tmp_name);

  mode_t mode = 0666 & ~current_umask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  file.mode = mode;

  file.fd = ::open(file.tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file.fd < 0)
    throw fs::filesystem_error("cannot write", path,
                               std::error_code(errno, std::generic_category()));
  // An interrupt from here on removes the temporary file before exiting.
  file.guard = std::make_unique<TempFileGuard>(file.tmp);
  return file;
}

void append_to_file(PendingFile& file, std::string_view bytes) {
  write_all(file.fd, bytes, file.tmp);
}

void commit_file(PendingFile& file) {
  if (::fchmod(file.fd, static_cast<mode_t>(file.mode)) != 0 || ::fsync(file.fd) != 0)
    throw fs::filesystem_error("cannot write", file.tmp,
                               std::error_code(errno, std::generic_category()));
  int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(file.tmp.c_str());
    throw fs::filesystem_error("cannot write", file.tmp,
                               std::error_code(err, std::generic_category()));
  }
  if (::rename(file.tmp.c_str(), file.path.c_str()) != 0) {
    int err = errno;
    ::unlink(file.tmp.c_str());
    throw fs::filesystem_error("cannot replace", file.path,
                               std::error_code(err, std::generic_category()));
  }
  file.guard.reset();
}

void write_file_atomic_streamed(const fs::path& path,
                                const std::function<void(const ByteSink&)>& produce) {
  PendingFile file = begin_file(path);
  produce([&](std::string_view piece) { append_to_file(file, piece); });
  commit_file(file);
}

}  // namespace ustel
