/*
 * Reads whole files, either by path into a new string or by name within an open folder into a
 * ReadBuffer that is reused from file to file. Both ways take the raw bytes, check them as UTF-8
 * and rewrite line endings only when a "\r" is present. A failure at any of these steps ends as
 * nullopt, so a caller cannot tell which one failed.
 */
#include "util/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  // The size is only a hint for the allocation: the loop below reads until read() gives 0, so a
  // file that reports size 0 or grows meanwhile is still read to its end.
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

// A "\r" becomes "\n" and swallows a "\n" right after it: "a\r\nb\rc" gives "a\nb\nc", and
// "\r\r\n" gives two line ends. The result is never longer than the input, so one reserve is
// enough.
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

// Room a read buffer starts with: most text files fit at once.
constexpr size_t FIRST_READ_CAPACITY = size_t{64} << 10;

// Only the first `keep` bytes survive a move to larger storage, and views into the old storage
// dangle. At least doubling keeps regrowth rare: with capacity 65536, a need of 70000 gives
// 131072.
void _grow(ReadBuffer& buffer, size_t needed, size_t keep) {
  if (needed <= buffer.capacity) return;
  size_t capacity = std::max({needed, FIRST_READ_CAPACITY, buffer.capacity * 2});
  std::unique_ptr<char[]> bytes(new char[capacity]);
  if (keep) std::memcpy(bytes.get(), buffer.bytes.get(), keep);
  buffer.bytes = std::move(bytes);
  buffer.capacity = capacity;
}

bool _is_regular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// Reads `fd` to its end into the buffer; the number of bytes, or -1. A
// regular file gives fewer bytes than asked only at its end, so a read that
// does not fill the room ends it.
ssize_t _read_to_end(int fd, ReadBuffer& buffer, bool checked) {
  size_t have = 0;
  for (;;) {
    // `have` is below the capacity here, so read() is never asked for 0 bytes, whose result 0
    // would look like the end of the file.
    ssize_t n = ::read(fd, buffer.bytes.get() + have, buffer.capacity - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have < buffer.capacity) return static_cast<ssize_t>(have);
    struct stat st {};
    if (!checked && !_is_regular(fd, st)) return -1;
    checked = true;
    _grow(buffer, buffer.capacity * 2, have);  // larger than the room, or grown since
  }
}

}  // namespace

std::optional<std::string_view> read_regular_file_into(int dir_fd, const char* name,
                                                       KnownRegular known, ReadBuffer& buffer) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // True when the check is made here, before reading; otherwise _read_to_end makes it once the
  // buffer is full.
  bool checked = known == KnownRegular::no;
  if (checked) {
    struct stat st {};
    if (!_is_regular(fd, st)) {
      ::close(fd);
      return std::nullopt;
    }
    // One byte more than the size asks for the end of the file in the same
    // read.
    _grow(buffer, static_cast<size_t>(st.st_size) + 1, 0);
  } else {
    _grow(buffer, FIRST_READ_CAPACITY, 0);
  }
  ssize_t have = _read_to_end(fd, buffer, checked);
  ::close(fd);
  if (have < 0) return std::nullopt;
  return std::string_view(buffer.bytes.get(), static_cast<size_t>(have));
}

// The changed text goes to `normalised`, apart from `buffer.bytes`, so a view of the raw bytes
// there stays usable beside it.
std::optional<std::string_view> text_of_bytes(std::optional<std::string_view> bytes,
                                              ReadBuffer& buffer) {
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  if (bytes->find('\r') == std::string_view::npos) return bytes;
  buffer.normalised = normalise_line_endings(*bytes);
  return std::string_view(buffer.normalised);
}

std::optional<std::string_view> read_regular_text_file_into(int dir_fd, const char* name,
                                                            KnownRegular known,
                                                            ReadBuffer& buffer) {
  return text_of_bytes(read_regular_file_into(dir_fd, name, known, buffer), buffer);
}

std::optional<std::string> read_regular_text_file_at(int dir_fd, const char* name) {
  ReadBuffer buffer;
  std::optional<std::string_view> text =
      read_regular_text_file_into(dir_fd, name, KnownRegular::no, buffer);
  if (!text) return std::nullopt;
  // Copied because the view points into the local buffer, which ends with this call.
  return std::string(*text);
}

}  // namespace ustel
