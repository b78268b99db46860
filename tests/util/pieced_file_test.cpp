// Files held as shared pieces: ranges cut across pieces and the disk copy.
#include "util/pieced_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// Every other piece is stored compressed.
std::shared_ptr<const PiecedFile> pieced(const std::vector<std::string>& parts) {
  std::vector<Piece> pieces;
  for (const std::string& part : parts)
    pieces.push_back(pieces.size() % 2 ? make_piece_from_packed(pack_bytes(part))
                                       : make_piece(part));
  return std::make_shared<const PiecedFile>(make_pieced_file(std::move(pieces)));
}

std::string range_of(const PiecedFile& file, size_t offset, size_t length, bool& ok) {
  std::string out;
  ok = send_range(file, offset, length, [&](std::string_view part) {
    out += part;
    return true;
  });
  return out;
}

TEST(PiecedFile, CompressedPiecesGiveTheirBytes) {
  std::string scratch;
  for (std::string bytes : {std::string(), std::string("x"), std::string(5000, 'a'),
                            std::string("\"title\": \"\xc3\x9c\" \\u0000 \0 end", 25)}) {
    Piece piece = make_piece_from_packed(pack_bytes(bytes));
    EXPECT_TRUE(piece->compressed);
    EXPECT_EQ(piece->size, bytes.size());
    EXPECT_EQ(piece_bytes(*piece, scratch), bytes);
    EXPECT_EQ(piece_bytes(*make_piece(bytes), scratch), bytes);
  }
  // Repetitive text, as search.json entries are, takes less room.
  EXPECT_LT(make_piece_from_packed(pack_bytes(std::string(5000, 'a')))->data.size(), 100u);
}

TEST(PiecedFile, RangesAcrossPieces) {
  // Empty pieces and a piece larger than one send stand among small ones.
  std::string big(300 * 1024, 'b');
  auto file = pieced({"[\n", "", "abc", "d", "", big, "ef\n]"});
  std::string whole = "[\nabcd" + big + "ef\n]";
  ASSERT_EQ(file->size, whole.size());
  EXPECT_EQ(joined_bytes(*file), whole);
  struct Case {
    size_t offset, length;
  } cases[] = {
      {0, whole.size()},
      {0, 0},
      {0, 1},
      {1, 2},
      {2, 3},
      {4, 1},
      {5, 10},
      {3, whole.size() - 3},
      {whole.size() - 1, 1},
      {whole.size(), 0},
      {6 + 1000, 200 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    bool ok = false;
    EXPECT_EQ(range_of(*file, c.offset, c.length, ok), whole.substr(c.offset, c.length));
    EXPECT_TRUE(ok);
  }
  bool ok = true;
  range_of(*file, whole.size() - 2, 5, ok);
  EXPECT_FALSE(ok);  // beyond the end
  // A receiver that gives up stops the sending.
  int calls = 0;
  EXPECT_FALSE(send_range(*file, 0, whole.size(), [&](std::string_view) { return ++calls > 5; }));
  EXPECT_EQ(calls, 1);
}

TEST(PiecedFile, WrittenWholeAndAtomically) {
  test::TempDir tmp;
  std::vector<std::string> parts;
  std::string whole;
  for (int i = 0; i < 3000; ++i) {  // more pieces than one writev takes
    parts.push_back(std::to_string(i) + ",");
    whole += parts.back();
  }
  test::write_file(tmp.path, "out.json", "old");
  write_pieced_file_atomic(tmp / "out.json", *pieced(parts));
  EXPECT_EQ(test::read_file(tmp / "out.json"), whole);
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path)) entries += !entry.path().empty();
  EXPECT_EQ(entries, 1u);  // no temporary file left
}

}  // namespace
}  // namespace ustel
