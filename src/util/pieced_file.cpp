#include "util/pieced_file.h"

#include <algorithm>

#include "util/text_file.h"

namespace ustel {

namespace {

// Pieces are gathered into sends of about this size: one per piece would
// make a system call for every search.json entry.
constexpr size_t SEND_SIZE = 256 * 1024;

}  // namespace

Piece make_piece(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

PiecedFile make_pieced_file(std::vector<Piece> pieces) {
  PiecedFile file;
  file.pieces = std::move(pieces);
  file.starts.reserve(file.pieces.size());
  for (const Piece& piece : file.pieces) {
    file.starts.push_back(file.size);
    file.size += piece->size();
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
  std::string out;
  out.reserve(std::min(length, SEND_SIZE) + 1);
  for (; length > 0 && i < file.pieces.size(); ++i) {
    std::string_view piece = *file.pieces[i];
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
  for (const Piece& piece : file.pieces) out += *piece;
  return out;
}

void write_pieced_file_atomic(const std::filesystem::path& path, const PiecedFile& file) {
  PendingFile pending = begin_file(path);
  std::vector<std::string_view> views;
  views.reserve(file.pieces.size());
  for (const Piece& piece : file.pieces) views.emplace_back(*piece);
  append_pieces_to_file(pending, views);
  commit_file(pending);
}

}  // namespace ustel
