#include "util/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace ustel {
namespace {

// Pieces handed over faster than one waiting slot drains must all arrive,
// in order, whatever the timing; buffers come back for reuse.
TEST(WriteBehind, AppendsEveryPieceInOrder) {
  test::TempDir dir;
  PendingFile file = begin_file(dir / "out.json");
  std::string expected;
  {
    WriteBehind writer;
    start_write_behind(writer, file, 1);
    for (int i = 0; i < 500; ++i) {
      std::string piece = spare_buffer(writer);
      EXPECT_TRUE(piece.empty());
      piece.append(static_cast<size_t>(i % 37) * 100 + 1, static_cast<char>('a' + i % 26));
      expected += piece;
      hand_over(writer, std::move(piece));
    }
    EXPECT_EQ(finish_write_behind(writer), nullptr);
  }
  commit_file(file);
  EXPECT_EQ(test::read_file(dir / "out.json"), expected);
}

// The first failure is kept and returned; later pieces are dropped instead of
// written after a gap.
TEST(WriteBehind, KeepsTheFirstFailure) {
  PendingFile file;
  file.tmp = "unwritable";
  file.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file.fd, 0);
  WriteBehind writer;
  start_write_behind(writer, file, 2);
  for (int i = 0; i < 5; ++i) hand_over(writer, std::string("piece"));
  std::exception_ptr error = finish_write_behind(writer);
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
  // Finishing twice (the destructor does) is harmless.
  EXPECT_EQ(finish_write_behind(writer), error);
}

}  // namespace
}  // namespace ustel
