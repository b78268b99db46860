// A file's bytes held in memory as a sequence of shared, immutable pieces, so
// that a large generated file can be rebuilt by replacing only the pieces
// that changed, sent from memory and written to disk without ever being
// copied whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ustel {

using Piece = std::shared_ptr<const std::string>;

struct PiecedFile {
  std::vector<Piece> pieces;
  std::vector<size_t> starts;  // offset of each piece in the file
  size_t size = 0;
};

PiecedFile make_pieced_file(std::vector<Piece> pieces);

Piece make_piece(std::string bytes);

// The bytes from `offset` (at most `length` of them) handed to `sink` in
// order, several pieces at a time; stops early when `sink` returns false.
// Returns false then, or when the range lies beyond the file.
bool send_range(const PiecedFile& file, size_t offset, size_t length,
                const std::function<bool(std::string_view)>& sink);

// The whole file as one text (for tests and small files).
std::string joined_bytes(const PiecedFile& file);

// Replaces `path` with the file's bytes as write_file_atomic does (temporary
// file, fsync, rename), writing many pieces per system call.
void write_pieced_file_atomic(const std::filesystem::path& path, const PiecedFile& file);

}  // namespace ustel
