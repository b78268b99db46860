// Turning a fuzzer's bytes into choices: each call takes what it needs from
// the front and gives zeros once the bytes run out, so every input decodes.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ustel::fuzz {

struct FuzzInput {
  std::string_view bytes;
  size_t pos = 0;

  bool empty() const { return pos >= bytes.size(); }
  uint8_t byte() { return empty() ? 0 : static_cast<uint8_t>(bytes[pos++]); }
  // A number in [0, n), n > 0.
  size_t below(size_t n) { return n <= 256 ? byte() % n : (byte() | byte() << 8) % n; }
  uint64_t u64() {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = x << 8 | byte();
    return x;
  }
  // Up to `max` raw bytes.
  std::string_view take(size_t max) {
    size_t n = below(max + 1);
    n = std::min(n, bytes.size() - std::min(pos, bytes.size()));
    std::string_view s = bytes.substr(std::min(pos, bytes.size()), n);
    pos += n;
    return s;
  }
};

// A folder of this process for the files a target must write, in memory
// where the system has /dev/shm (a disk would slow every run).
inline std::filesystem::path scratch_dir() {
  static const std::filesystem::path path = [] {
    std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    dir += "/ustel-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return std::filesystem::path(dir);
  }();
  return path;
}

// Plain write, no flush to disk: the file is read back at once.
inline void write_scratch(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ustel::fuzz
