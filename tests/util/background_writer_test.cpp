// The process's one writer thread: ordered appends arrive whole and in
// order with the first failure kept; of the saves, only the latest version
// of each file reaches the disk, and a file that cannot be written is
// reported.
#include "util/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/atomic_file.h"
#include "util/pieced_file.h"

namespace ustel {
namespace {

// Pieces handed over faster than one waiting slot drains must all arrive,
// in order, whatever the timing; buffers come back for reuse.
TEST(WriteBehind, AppendsEveryPieceInOrder) {
  test::TempDir dir;
  AtomicFile file = begin_file(dir / "out.json");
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
  AtomicFile file;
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

std::shared_ptr<const PiecedFile> pieced(const std::vector<std::string>& parts) {
  std::vector<Piece> pieces;
  for (const std::string& part : parts) pieces.push_back(make_piece(part));
  return std::make_shared<const PiecedFile>(make_pieced_file(std::move(pieces)));
}

TEST(BackgroundWriter, WritesTheLatestVersion) {
  test::TempDir tmp;
  std::mutex mutex;
  std::vector<long> written;
  std::vector<std::string> errors;
  BackgroundWriter& writer = start_background_writer([&](long number, const std::string* error) {
    std::lock_guard lock(mutex);
    written.push_back(number);
    if (error) errors.push_back(*error);
  });
  for (long n = 1; n <= 20; ++n) {
    FilesToWrite files;
    files.number = n;
    files.files.emplace_back(tmp / "a.txt", pieced({"a", std::to_string(n)}));
    files.files.emplace_back(tmp / "b.txt", pieced({"b", std::to_string(n)}));
    post_files(writer, std::move(files));
  }
  wait_until_written(writer);
  EXPECT_EQ(test::read_file(tmp / "a.txt"), "a20");
  EXPECT_EQ(test::read_file(tmp / "b.txt"), "b20");
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 20);
    for (size_t i = 1; i < written.size(); ++i) EXPECT_LT(written[i - 1], written[i]);
    EXPECT_TRUE(errors.empty());
  }

  // A file that cannot be written is reported; the others are still written.
  FilesToWrite files;
  files.number = 21;
  files.files.emplace_back(tmp / "missing-folder/x.txt", pieced({"x"}));
  files.files.emplace_back(tmp / "a.txt", pieced({"a21"}));
  post_files(writer, std::move(files));
  wait_until_written(writer);
  // The writer is the process's and outlives this test; the callback's
  // state does not.
  start_background_writer(nullptr);
  EXPECT_EQ(test::read_file(tmp / "a.txt"), "a21");
  std::lock_guard lock(mutex);
  EXPECT_EQ(written.back(), 21);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("missing-folder"), std::string::npos) << errors[0];
}

// Both kinds of job share the one thread: a save posted while a file is
// being appended to is written, and the appends all arrive.
TEST(BackgroundWriter, SavesAndAppendsShareTheThread) {
  test::TempDir tmp;
  BackgroundWriter& writer = background_writer();
  AtomicFile file = begin_file(tmp / "streamed.json");
  std::string expected;
  {
    WriteBehind appends;
    start_write_behind(appends, file, 1);
    for (int i = 0; i < 200; ++i) {
      if (i == 100) {
        FilesToWrite files;
        files.number = 1;
        files.files.emplace_back(tmp / "saved.txt", pieced({"saved"}));
        post_files(writer, std::move(files));
      }
      std::string piece(static_cast<size_t>(i % 13) * 50 + 1, static_cast<char>('a' + i % 26));
      expected += piece;
      hand_over(appends, std::move(piece));
    }
    EXPECT_EQ(finish_write_behind(appends), nullptr);
  }
  wait_until_written(writer);
  commit_file(file);
  EXPECT_EQ(test::read_file(tmp / "streamed.json"), expected);
  EXPECT_EQ(test::read_file(tmp / "saved.txt"), "saved");
}

}  // namespace
}  // namespace ustel
