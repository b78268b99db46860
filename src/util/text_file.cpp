#include "util/text_file.h"

#include <fcntl.h>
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

void write_file_atomic_streamed(const fs::path& path,
                                const std::function<void(const ByteSink&)>& produce) {
  fs::path tmp = path;
  std::string tmp_name = ".";
  tmp_name += path.filename().string();
  tmp_name += ".ustel-tmp-";
  tmp_name += std::to_string(::getpid());
  tmp.replace_filename(tmp_name);

  mode_t mode = 0666 & ~current_umask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw fs::filesystem_error("cannot write", path,
                               std::error_code(errno, std::generic_category()));
  // An interrupt from here on removes the temporary file before exiting.
  TempFileGuard guard(tmp);
  try {
    produce([&](std::string_view piece) { write_all(fd, piece, tmp); });
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
      throw fs::filesystem_error("cannot write", tmp,
                                 std::error_code(errno, std::generic_category()));
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot write", tmp, std::error_code(err, std::generic_category()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot replace", path,
                               std::error_code(err, std::generic_category()));
  }
}

}  // namespace ustel
