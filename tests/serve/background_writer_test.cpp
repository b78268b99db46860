// The background writer of the preview: only the latest version of each
// file reaches the disk, and a file that cannot be written is reported.
#include "serve/background_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/pieced_file.h"

namespace ustel {
namespace {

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
  EXPECT_EQ(test::read_file(tmp / "a.txt"), "a21");
  std::lock_guard lock(mutex);
  EXPECT_EQ(written.back(), 21);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("missing-folder"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace ustel
