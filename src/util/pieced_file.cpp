#include "util/pieced_file.h"

#include <lz4.h>

#include <algorithm>
#include <stdexcept>

#include "util/atomic_file.h"
#include "util/piece_store.h"
#include "util/text_file.h"

namespace ustel {

namespace {

// Pieces are gathered into sends of about this size: one per piece would
// make a system call for every search.json entry.
constexpr size_t SEND_SIZE = 256 * 1024;

// Packed text: the size of the bytes (4 bytes, little-endian), then their
// LZ4 block.
constexpr size_t SIZE_BYTES = 4;

}  // namespace

Piece make_piece(std::string bytes) {
  size_t size = bytes.size();
  return std::make_shared<const StoredPiece>(
      StoredPiece{std::move(bytes), size, false, nullptr, 0, 0});
}

std::string pack_bytes(std::string_view bytes) {
  int bound = LZ4_compressBound(static_cast<int>(bytes.size()));
  std::string packed(SIZE_BYTES + static_cast<size_t>(bound), '\0');
  for (size_t i = 0; i < SIZE_BYTES; ++i) packed[i] = static_cast<char>(bytes.size() >> (8 * i));
  int n = LZ4_compress_default(bytes.data(), packed.data() + SIZE_BYTES,
                               static_cast<int>(bytes.size()), bound);
  packed.resize(SIZE_BYTES + static_cast<size_t>(n));
  packed.shrink_to_fit();  // kept for as long as the server runs
  return packed;
}

Piece make_piece_from_packed(std::string packed) {
  size_t size = 0;
  for (size_t i = 0; i < SIZE_BYTES; ++i)
    size |= static_cast<size_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
  return std::make_shared<const StoredPiece>(
      StoredPiece{std::move(packed), size, true, nullptr, 0, 0});
}

std::string_view piece_bytes(const StoredPiece& piece, std::string& scratch) {
  if (!piece.compressed) return piece.data;
  const char* packed = piece.data.data();
  size_t packed_size = piece.data.size();
  if (piece.store) {
    // The packed text is read in after the room for the bytes.
    scratch.resize(piece.size + piece.stored);
    read_stored_bytes(*piece.store, piece.at, piece.stored, scratch.data() + piece.size);
    packed = scratch.data() + piece.size;
    packed_size = piece.stored;
  } else {
    scratch.resize(piece.size);
  }
  if (packed_size < SIZE_BYTES) throw std::runtime_error("damaged compressed piece");
  int n =
      LZ4_decompress_safe(packed + SIZE_BYTES, scratch.data(),
                          static_cast<int>(packed_size - SIZE_BYTES), static_cast<int>(piece.size));
  if (n != static_cast<int>(piece.size)) throw std::runtime_error("damaged compressed piece");
  return std::string_view(scratch.data(), piece.size);
}

PiecedFile make_pieced_file(std::vector<Piece> pieces) {
  PiecedFile file;
  file.pieces = std::move(pieces);
  file.starts.reserve(file.pieces.size());
  for (const Piece& piece : file.pieces) {
    file.starts.push_back(file.size);
    file.size += piece->size;
  }
  return file;
}

bool send_range(const PiecedFile& file, size_t offset, size_t length,
                const std::function<bool(std::string_view)>& sink) {
  if (offset > file.size || length > file.size - offset) return false;
  // The piece holding `offset`: the last one starting at or before it.
  size_t i = static_cast<size_t>(std::upper_bound(file.starts.begin(), file.starts.end(), offset) -
                                 file.starts.begin());
  i = i ? i - 1 : 0;
  std::string out, scratch;
  out.reserve(std::min(length, SEND_SIZE) + 1);
  for (; length > 0 && i < file.pieces.size(); ++i) {
    std::string_view piece = piece_bytes(*file.pieces[i], scratch);
    size_t from = offset > file.starts[i] ? offset - file.starts[i] : 0;
    std::string_view part = piece.substr(from, length);
    length -= part.size();
    offset += part.size();
    if (part.size() >= SEND_SIZE) {
      if ((!out.empty() && !sink(out)) || !sink(part)) return false;
      out.clear();
      continue;
    }
    out += part;
    if (out.size() >= SEND_SIZE) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  return out.empty() || sink(out);
}

std::string joined_bytes(const PiecedFile& file) {
  std::string out;
  out.reserve(file.size);
  send_range(file, 0, file.size, [&](std::string_view part) {
    out += part;
    return true;
  });
  return out;
}

void write_pieced_file_atomic(const std::filesystem::path& path, const PiecedFile& file) {
  AtomicFile pending = begin_file(path);
  // send_range gathers the pieces (most are small, and compressed ones are
  // expanded anyway) into writes of a quarter megabyte.
  send_range(file, 0, file.size, [&](std::string_view part) {
    append_to_file(pending, part);
    return true;
  });
  commit_file(pending);
}

}  // namespace ustel
