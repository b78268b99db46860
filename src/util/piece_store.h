// Pieces kept on disk instead of in memory: a private file, unnamed (or
// unlinked at once), that the pieces' bytes are appended to and read back
// from. A server that keeps a large generated file's pieces for as long as
// it runs (search.json's entries: hundreds of megabytes on a large site)
// then holds only where each piece lies; reading them back is served from
// the page cache while there is room for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/pieced_file.h"

namespace ustel {

struct PieceStore {
  int fd = -1;
  uint64_t id = 0;                   // unique among the process's stores
  std::mutex mutex;                  // guards `buffer` and `failed`
  std::string buffer;                // appended, not yet in the file; starts at `written`
  std::atomic<uint64_t> written{0};  // the bytes before it are in the file
  // A write failed: the buffer stays in memory as it was, and later pieces
  // are kept in memory.
  bool failed = false;
  ~PieceStore();
};

// A store in `folder` (the site's own folder: on its disk, unlike a
// temporary folder that may live in memory), or nullptr when no file can be
// made there; the file goes away with the store.
std::shared_ptr<PieceStore> open_piece_store(const std::filesystem::path& folder);

// `packed` (see pack_bytes) as a piece whose bytes lie in `store`; kept in
// memory like make_piece_from_packed when `store` is null or can no longer
// be written. Appends are buffered: for one thread at a time, while any
// thread may read.
Piece store_packed_piece(const std::shared_ptr<PieceStore>& store, std::string packed);

// Writes out what is buffered (a failure keeps it in memory instead).
void flush_piece_store(PieceStore& store);

// The stored bytes of `length` at `at` into `out`; throws
// std::runtime_error when the file cannot be read.
void read_stored_bytes(PieceStore& store, uint64_t at, size_t length, char* out);

}  // namespace ustel
