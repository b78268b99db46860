/*
 * Digests bytes with XXH3, either in one call or through a stream: start_digest, digest_more for
 * each piece in file order, then finish_digest.
 */
#include "util/file_digest.h"

#include <xxhash.h>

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
  // The stream already has its owner here, so throwing does not leak it.
  if (!stream->state) throw std::bad_alloc();
  XXH3_64bits_reset(stream->state);
  return stream;
}

void digest_more(DigestStream& stream, std::string_view bytes) {
  XXH3_64bits_update(stream.state, bytes.data(), bytes.size());
  stream.length += bytes.size();
}

// Only reads the state, so more bytes may follow and a later digest covers them too.
FileDigest finish_digest(const DigestStream& stream, bool complete) {
  return FileDigest{XXH3_64bits_digest(stream.state), stream.length, complete};
}

}  // namespace ustel
