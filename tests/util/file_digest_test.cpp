#include "util/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace ustel {
namespace {

// A file digested from disk piece by piece has the digest of its bytes held
// whole, past the size of one read too; a file that is not there gives
// none, and a folder one that is not complete.
TEST(DigestFile, MatchesTheBytesDigestedWhole) {
  test::TempDir dir;
  for (const std::string& bytes :
       {std::string(), std::string("sections:\n"), std::string(200000, 'x') + "end"}) {
    test::write_file(dir.path, "f", bytes);
    std::optional<FileDigest> digest = digest_file(dir.path / "f");
    ASSERT_TRUE(digest) << bytes.size();
    FileDigest whole = digest_bytes(bytes);
    EXPECT_EQ(digest->digest, whole.digest) << bytes.size();
    EXPECT_EQ(digest->length, bytes.size());
    EXPECT_TRUE(digest->complete);
  }
  EXPECT_FALSE(digest_file(dir.path / "missing"));
  std::optional<FileDigest> folder = digest_file(dir.path);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->complete);
}

}  // namespace
}  // namespace ustel
