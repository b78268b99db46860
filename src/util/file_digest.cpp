/*
 * Computes a 64-bit XXH3 digest paired with a byte count, in one call over memory or through a
 * stream that is started, fed in pieces and finished. Digesting a file is the stream route driven
 * by read(), so memory and disk agree for equal bytes. The result also tells whether the end was
 * reached.
 */
#include "util/file_digest.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <new>

namespace ustel {

struct DigestStream {
  XXH3_state_t* state = nullptr;
  unsigned long long length = 0;
};

void DigestStreamDeleter::operator()(DigestStream* stream) const {
  if (stream) XXH3_freeState(stream->state);
  delete stream;
}

// XXH3 gives the same value for the same bytes whether they come at once or
// in pieces.
FileDigest digest_bytes(std::string_view bytes) {
  return FileDigest{XXH3_64bits(bytes.data(), bytes.size()), bytes.size(), true};
}

DigestStreamPtr start_digest() {
  DigestStreamPtr stream(new DigestStream);
  stream->state = XXH3_createState();
  if (!stream->state) throw std::bad_alloc();
  XXH3_64bits_reset(stream->state);
  return stream;
}

void digest_more(DigestStream& stream, std::string_view bytes) {
  XXH3_64bits_update(stream.state, bytes.data(), bytes.size());
  stream.length += bytes.size();
}

FileDigest finish_digest(const DigestStream& stream, bool complete) {
  return FileDigest{XXH3_64bits_digest(stream.state), stream.length, complete};
}

FileDigest digest_open_file(int fd, std::vector<char>& buf) {
  DigestStreamPtr stream = start_digest();
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file gives a complete digest; a read error gives the digest of the bytes read so far,
    // marked not complete. `buf` must not be empty, as a read of 0 bytes looks like end of file.
    if (n <= 0) return finish_digest(*stream, n == 0);
    digest_more(*stream, std::string_view(buf.data(), static_cast<size_t>(n)));
  }
}

std::optional<FileDigest> digest_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<char> buf(1 << 16);
  FileDigest digest = digest_open_file(fd, buf);
  ::close(fd);
  return digest;
}

}  // namespace ustel
