// A file's bytes held in memory as a sequence of shared, immutable pieces, so
// that a large generated file can be rebuilt by replacing only the pieces
// that changed, sent from memory and written to disk without ever being
// copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

// A piece's bytes, stored as they are or compressed (LZ4): a piece kept for
// a long time, such as a search.json entry, takes a third of the room.
// A compressed piece may also lie on disk (see piece_store.h): its packed
// text is then `stored` bytes at `at` in `store`, and `data` is empty.
struct PieceStore;

struct StoredPiece {
  std::string data;  // the bytes, or when compressed their packed text (see pack_bytes)
  size_t size = 0;   // of the bytes themselves
  bool compressed = false;
  std::shared_ptr<PieceStore> store;
  uint64_t at = 0;
  size_t stored = 0;
};

using Piece = std::shared_ptr<const StoredPiece>;

struct PiecedFile {
  std::vector<Piece> pieces;
  std::vector<size_t> starts;  // offset of each piece in the file
  size_t size = 0;
};

PiecedFile make_pieced_file(std::vector<Piece> pieces);

Piece make_piece(std::string bytes);

// `bytes` compressed, as a piece or as the text that make_piece_from_packed
// turns into one (so that the compressing can run on another thread than
// the one that keeps the piece).
std::string pack_bytes(std::string_view bytes);
Piece make_piece_from_packed(std::string packed);

// A piece's bytes: the stored text itself, or decompressed into `scratch`.
std::string_view piece_bytes(const StoredPiece& piece, std::string& scratch);

// The bytes from `offset` (at most `length` of them) handed to `sink` in
// order, several pieces at a time; stops early when `sink` returns false.
// Returns false then, or when the range lies beyond the file.
bool send_range(const PiecedFile& file, size_t offset, size_t length,
                const std::function<bool(std::string_view)>& sink);

// The whole file as one text (for tests and small files).
std::string joined_bytes(const PiecedFile& file);

// Replaces `path` with the file's bytes through an AtomicFile (temporary
// file, fsync, rename), in writes of many pieces each.
void write_pieced_file_atomic(const std::filesystem::path& path, const PiecedFile& file);

}  // namespace ustel
