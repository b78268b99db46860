// Whole-file reading.
#include "util/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "support/test_support.h"
#include "util/interrupt.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// Each case overwrites the same file and reads it back. CRLF becomes one newline and a lone CR
// becomes another, a leading byte order mark is kept, and one malformed sequence refuses the whole
// file. An empty file gives empty text, which differs from nullopt.
TEST(TextFile, DecodesStrictlyAndNormalisesLineEndings) {
  test::TempDir dir;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a\r\nb\rc\n\r\n", "a\nb\nc\n\n"},
      {"\xEF\xBB\xBFkeep the mark", "\xEF\xBB\xBFkeep the mark"},
      {"bad \xff byte", std::nullopt},
      {"overlong \xc0\xaf", std::nullopt},
      {"surrogate \xed\xa0\x80", std::nullopt},
      {"truncated \xe2\x82", std::nullopt},
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) {
    test::write_file(dir.path, "f.txt", bytes);
    EXPECT_EQ(read_text_file(dir / "f.txt"), text);
  }
  // A missing path and a directory both give nullopt instead of an exception.
  EXPECT_EQ(read_text_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_text_file(dir.path), std::nullopt);
}

// Files are read into one buffer in turn, larger and smaller ones, with or
// without the folder's word that they are regular files; a named pipe is
// refused unless taken for a regular file, and then it cannot stall.
TEST(TextFile, ReadsManyFilesIntoOneBuffer) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\r\n";
  // Each CRLF loses a byte, so the expected text is shorter than the file.
  std::string big_read = normalise_line_endings(big);
  test::write_file(dir.path, "big", big);
  test::write_file(dir.path, "small", "caf\xc3\xa9\n");
  test::write_file(dir.path, "exact", std::string(65536, 'x'));
  test::write_file(dir.path, "bad", "\xff");
  fs::create_symlink(dir / "small", dir / "link");
  // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (KnownRegular known : {KnownRegular::no, KnownRegular::yes}) {
    ReadBuffer buffer;
    // The order matters: small is read again after larger files, so bytes left in the buffer would
    // show, and big comes last to prove that a refused or missing file leaves the buffer usable.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"small", "caf\xc3\xa9\n"}, {"big", big_read},         {"exact", std::string(65536, 'x')},
        {"small", "caf\xc3\xa9\n"}, {"link", "caf\xc3\xa9\n"}, {"bad", std::nullopt},
        {"missing", std::nullopt},  {"big", big_read},
    };
    for (const auto& [name, expected] : cases) {
      std::optional<std::string_view> text = read_regular_text_file_into(fd, name, known, buffer);
      // The view is copied and compared before the next call receives the same buffer, which may
      // overwrite the bytes it points to.
      EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, expected) << name;
    }
    std::optional<std::string_view> pipe = read_regular_text_file_into(fd, "pipe", known, buffer);
    if (known == KnownRegular::no)
      EXPECT_FALSE(pipe);
    else
      EXPECT_TRUE(!pipe || pipe->empty());
  }
  ::close(fd);
}

}  // namespace
}  // namespace ustel
