// Pieces kept on disk: their bytes come back whole, before and after the
// buffer reaches the file, and a store that cannot write keeps them in memory.
#include "util/piece_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Entries of different sizes, of text that compresses little, together
// several times the size of one write to the file; one alone is larger.
std::vector<std::string> sample_entries() {
  std::vector<std::string> out;
  uint32_t seed = 12345;
  auto letter = [&seed] {
    seed = seed * 1103515245 + 12345;
    return static_cast<char>('a' + (seed >> 16) % 26);
  };
  for (size_t i = 0; i < 700; ++i) {
    std::string entry = "{\"title\": \"entry " + std::to_string(i) + "\", \"body\": \"";
    for (size_t j = 0; j < (i % 7 == 0 ? 9000 : 40) + i; ++j) entry += letter();
    out.push_back(entry + "\"}");
  }
  std::string large;
  for (size_t j = 0; j < (size_t{3} << 20); ++j) large += letter();
  out.push_back(large);
  out.push_back("");
  return out;
}

std::string bytes_of(const Piece& piece) {
  std::string scratch;
  return std::string(piece_bytes(*piece, scratch));
}

TEST(PieceStore, StoredPiecesGiveTheirBytesAndLeaveNoFile) {
  TempDir dir;
  std::shared_ptr<PieceStore> store = open_piece_store(dir.path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_empty(dir.path));  // unnamed: nothing for a watch or a listing to see
  std::vector<std::string> entries = sample_entries();
  std::vector<Piece> pieces;
  for (const std::string& entry : entries) {
    pieces.push_back(store_packed_piece(store, pack_bytes(entry)));
    EXPECT_EQ(bytes_of(pieces.back()), entry);  // read back while still buffered, or not
    EXPECT_TRUE(pieces.back()->store);
    EXPECT_TRUE(pieces.back()->data.empty());
  }
  EXPECT_GT(store->written.load(), 0u);
  flush_piece_store(*store);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(bytes_of(pieces[i]), entries[i]) << i;
  // Read ahead in one store does not answer for another, nor backwards.
  std::shared_ptr<PieceStore> other = open_piece_store(dir.path);
  ASSERT_TRUE(other);
  std::vector<Piece> others;
  for (const std::string& entry : entries)
    others.push_back(store_packed_piece(other, pack_bytes(entry + "!")));
  flush_piece_store(*other);
  for (size_t i = entries.size(); i-- > 0;) {
    EXPECT_EQ(bytes_of(pieces[i]), entries[i]) << i;
    EXPECT_EQ(bytes_of(others[i]), entries[i] + "!") << i;
  }
  // As parts of a file, across pieces, as the server sends them.
  PiecedFile file = make_pieced_file(pieces);
  std::string whole;
  for (const std::string& entry : entries) whole += entry;
  EXPECT_EQ(joined_bytes(file), whole);
  std::string part;
  ASSERT_TRUE(send_range(file, 12345, 70000, [&](std::string_view p) {
    part += p;
    return true;
  }));
  EXPECT_EQ(part, whole.substr(12345, 70000));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(PieceStore, WithoutAStoreOrAfterAFailedWritePiecesStayInMemory) {
  EXPECT_FALSE(open_piece_store("/nonexistent/folder"));
  Piece loose = store_packed_piece(nullptr, pack_bytes("loose"));
  EXPECT_FALSE(loose->store);
  EXPECT_EQ(bytes_of(loose), "loose");

  TempDir dir;
  std::shared_ptr<PieceStore> store = open_piece_store(dir.path);
  ASSERT_TRUE(store);
  Piece buffered = store_packed_piece(store, pack_bytes("buffered"));
  // A file that refuses every write, as a full disk would.
  ::close(store->fd);
  store->fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(store->fd, 0);
  flush_piece_store(*store);
  EXPECT_TRUE(store->failed);
  EXPECT_EQ(bytes_of(buffered), "buffered");  // still in the buffer, kept in memory
  Piece later = store_packed_piece(store, pack_bytes(std::string(2 << 20, 'y')));
  EXPECT_FALSE(later->store);
  EXPECT_EQ(bytes_of(later), std::string(2 << 20, 'y'));
}

}  // namespace
}  // namespace ustel
