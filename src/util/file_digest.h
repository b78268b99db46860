// A digest of a file's bytes, the same whether the bytes were digested as
// they were read, as they were written or from the file on disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

}  // namespace ustel
