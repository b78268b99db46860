// Ordered folder listings.
#include "util/dir_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// Names compare by byte value: '-' (0x2D) precedes '.' (0x2E), so a-b.md comes before a.md, and
// the capital in Sub2 puts it before a. Files inside Sub2 and a are not listed, and a link to a
// folder goes into dir_links, not dirs.
TEST(DirListing, FilesAndFoldersInCodePointOrder) {
  test::TempDir dir;
  for (const char* f : {"b.md", "a.md", "a-b.md", "Sub2/x.md", "a/x.md", ".hidden"})
    test::write_file(dir.path, f, "");
  fs::create_directory_symlink(dir / "a", dir / "link");
  DirListing l = list_directory(dir.path);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.files, (std::vector<std::string>{".hidden", "a-b.md", "a.md", "b.md"}));
  EXPECT_EQ(l.dirs, (std::vector<std::string>{"Sub2", "a"}));
  EXPECT_EQ(l.dir_links, (std::vector<std::string>{"link"}));
  EXPECT_FALSE(list_directory(dir / "missing").ok);
}

// Names come in code-point order however many there are (a folder of
// thousands takes more than one read of the system's listing), and each file
// says whether the listing saw a regular file.
TEST(DirListing, ManyNamesAndWhichAreRegularFiles) {
  test::TempDir dir;
  const std::string long_name(120, 'n');
  // Made from 2999 down, so names returned in creation order would fail the sorted check.
  for (int i = 2999; i >= 0; --i) test::write_file(dir.path, long_name + std::to_string(i), "");
  fs::create_symlink(dir / (long_name + "7"), dir / "link-to-file");
  fs::create_symlink(dir / "missing", dir / "broken-link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  DirListing l = list_directory(dir.path);
  ASSERT_TRUE(l.ok);
  // 3000 plain files, two links and the pipe. regular runs parallel to files, so the sizes must
  // agree before it is indexed; a link does not count as regular even when it leads to a regular
  // file.
  ASSERT_EQ(l.files.size(), 3003u);
  ASSERT_EQ(l.regular.size(), l.files.size());
  EXPECT_TRUE(std::is_sorted(l.files.begin(), l.files.end()));
  EXPECT_EQ(l.files[0], "broken-link");
  EXPECT_EQ(l.files[1], "link-to-file");
  EXPECT_EQ(l.files.back(), "pipe");
  EXPECT_FALSE(l.regular[0]);
  EXPECT_FALSE(l.regular[1]);
  EXPECT_FALSE(l.regular.back());
  EXPECT_EQ(std::count(l.regular.begin(), l.regular.end(), true), 3000);
}

TEST(DirListing, ComponentWisePathOrder) {
  test::TempDir dir;
  for (const char* f :
       {"pages/a-b.md", "pages/a/x.md", "pages/a.md", "pages/.h/y.md", "other/z.md"})
    test::write_file(dir.path, f, "");
  fs::create_directory_symlink(dir / "other", dir / "pages/zlink");
  // Compared part by part, folder a sorts before a-b.md because its name is a prefix of the other;
  // as whole strings, '-' (0x2D) would come before '/' (0x2F) and reverse them. The linked folder
  // zlink is not entered, so z.md is absent.
  EXPECT_EQ(
      files_in_path_order(dir.path, "pages"),
      (std::vector<std::string>{"pages/.h/y.md", "pages/a/x.md", "pages/a-b.md", "pages/a.md"}));
  EXPECT_TRUE(files_in_path_order(dir.path, "posts").empty());
}

}  // namespace
}  // namespace ustel
