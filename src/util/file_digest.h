// A digest of a file's bytes, the same whether the bytes were digested as
// they were read, as they were written or from the file on disk.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

struct FileDigest {
  unsigned long long digest = 0;  // of its bytes
  unsigned long long length = 0;
  bool complete = true;  // read to the end
};

// A file's digest taken by whoever read or wrote its bytes, so that the file
// need not be read again to digest it.
struct NamedDigest {
  std::string file;  // site-relative path
  FileDigest digest;
};

// The digest of a whole file held in memory.
FileDigest digest_bytes(std::string_view bytes);

// The same, for a file met piece by piece.
struct DigestStream;
struct DigestStreamDeleter {
  void operator()(DigestStream* stream) const;
};
using DigestStreamPtr = std::unique_ptr<DigestStream, DigestStreamDeleter>;
DigestStreamPtr start_digest();
void digest_more(DigestStream& stream, std::string_view bytes);
FileDigest finish_digest(const DigestStream& stream, bool complete = true);

// The digest of the file open at `fd`, read from where it stands to its end
// through `buf` (not complete when a read fails).
FileDigest digest_open_file(int fd, std::vector<char>& buf);

// The digest of the file at `path` without holding it whole; nullopt when it
// cannot be opened, not complete when it cannot be read to its end (a
// folder, for one).
std::optional<FileDigest> digest_file(const std::filesystem::path& path);

}  // namespace ustel
