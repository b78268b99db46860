/*
 * Checks file reading and replacing, UTF-8 cutting, console output and folder listing by running
 * them on real files, pipes and captured output. Each test that needs files makes its own
 * temporary folder and compares exact bytes or names there. The console tests share the process's
 * running warning count, so they compare differences, and each capture of stdout must end before
 * the next begins.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_support.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/interrupt.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

TEST(TextFile, DecodesStrictlyAndNormalisesLineEndings) {
  test::TempDir dir;
  // Each pair is the file's bytes and the text expected, with nullopt for a refusal. In the first,
  // "\r\n" and a lone "\r" each become one "\n", so its four line endings stay four.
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
  EXPECT_EQ(read_text_file(dir / "missing"), std::nullopt);
  // A folder must give nullopt like a missing file, not throw.
  EXPECT_EQ(read_text_file(dir.path), std::nullopt);
}

// Files are read into one buffer in turn, larger and smaller ones, with or
// without the folder's word that they are regular files; a named pipe is
// refused unless taken for a regular file, and then it cannot stall.
TEST(TextFile, ReadsManyFilesIntoOneBuffer) {
  test::TempDir dir;
  std::string big;
  // Every line ends in "\r\n", so the text handed back is shorter than the bytes read.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\r\n";
  std::string big_read = normalise_line_endings(big);
  test::write_file(dir.path, "big", big);
  test::write_file(dir.path, "small", "caf\xc3\xa9\n");
  // 65536 is 2 to the 16th, so a read in power-of-two blocks up to that size ends exactly on a
  // block edge, without a short last block.
  test::write_file(dir.path, "exact", std::string(65536, 'x'));
  test::write_file(dir.path, "bad", "\xff");
  fs::create_symlink(dir / "small", dir / "link");
  // Nobody opens this pipe for writing, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (KnownRegular known : {KnownRegular::no, KnownRegular::yes}) {
    // One buffer serves all cases of a round. "small" follows "big", so bytes left over from the
    // longer file would show up in the shorter text.
    ReadBuffer buffer;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"small", "caf\xc3\xa9\n"}, {"big", big_read},         {"exact", std::string(65536, 'x')},
        {"small", "caf\xc3\xa9\n"}, {"link", "caf\xc3\xa9\n"}, {"bad", std::nullopt},
        {"missing", std::nullopt},  {"big", big_read},
    };
    for (const auto& [name, expected] : cases) {
      std::optional<std::string_view> text = read_regular_text_file_into(fd, name, known, buffer);
      // The result is a view, so it is compared before the next call is given the same buffer.
      EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, expected) << name;
    }
    std::optional<std::string_view> pipe = read_regular_text_file_into(fd, "pipe", known, buffer);
    // Taken for a regular file, the pipe may be refused or read as empty; what counts is that the
    // call returns.
    if (known == KnownRegular::no)
      EXPECT_FALSE(pipe);
    else
      EXPECT_TRUE(!pipe || pipe->empty());
  }
  ::close(fd);
}

TEST(TextFile, AtomicWriteReplacesAndKeepsPermissions) {
  for (TempFile how : {TempFile::unnamed_if_possible, TempFile::named}) {
    test::TempDir dir;
    fs::path file = dir / "out.json";
    write_file_atomic(file, "first", how);
    EXPECT_EQ(test::read_file(file), "first");
    ::chmod(file.c_str(), 0640);
    // The target now has mode 0640, so this write has both contents to replace and a mode to carry
    // over.
    write_file_atomic_streamed(
        file,
        [](const ByteSink& sink) {
          sink("sec");
          // An empty piece must neither end the file nor add to it: "sec", "" and "ond" give
          // "second".
          sink("");
          sink("ond");
        },
        how);
    EXPECT_EQ(test::read_file(file), "second");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind, also when the producer fails.
    EXPECT_THROW(write_file_atomic_streamed(
                     file,
                     [](const ByteSink& sink) {
                       // A piece is already handed over when the producer throws, so the old
                       // contents survive only if the target is untouched until all pieces have
                       // arrived.
                       sink("half");
                       throw std::runtime_error("producer failed");
                     },
                     how),
                 std::runtime_error);
    EXPECT_EQ(test::read_file(file), "second");
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"out.json"});
    // Missing parent folders are an error; the write must not create them.
    EXPECT_THROW(write_file_atomic(dir / "no/such/folder/x", "y", how), fs::filesystem_error);
  }
}

TEST(TextFile, StaleTemporaryFilesOfEndedProcessesAreSwept) {
  test::TempDir dir;
  const std::string dead = std::to_string(test::ended_process_id());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  // A file name and whether the sweep must remove it. Names to sweep have a leading dot, a
  // non-empty file name, the marker and a plain decimal process id: no 0, leading zero, trailing
  // text or number too large for an id.
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {".search.json.ustel-tmp-" + dead, true},
      {".a.b.ustel-tmp-" + dead, true},
      {".nav.yml.ustel-tmp-" + self, true},  // an earlier process with this id
      {".busy.ustel-tmp-" + self, false},    // a write of this process in progress
      {".nav.yml.ustel-tmp-" + alive, false},
      {"nav.yml.ustel-tmp-" + dead, false},
      {".ustel-tmp-" + dead, false},
      {".nav.yml.ustel-tmp-0", false},
      {".nav.yml.ustel-tmp-0" + dead, false},
      {".nav.yml.ustel-tmp-" + dead + "x", false},
      {".nav.yml.ustel-tmp-", false},
      {".nav.yml.ustel-tmp-99999999999", false},
  };
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    test::write_file(dir.path, c.name, "x");
    if (!c.swept) kept.push_back(c.name);
  }
  // The name fits the pattern and the process has ended, so only being a folder keeps it.
  fs::create_directory(dir / (".folder.ustel-tmp-" + dead));  // only files are ours
  kept.push_back(".folder.ustel-tmp-" + dead);
  std::sort(kept.begin(), kept.end());
  {
    // The guard must live during the sweep: it alone sets ".busy" apart from ".nav.yml" with the
    // same process id. The names are compared after it is gone, so its end must not delete the
    // file either.
    TempFileGuard busy(dir / (".busy.ustel-tmp-" + self));
    remove_stale_temp_files(dir.path);
  }
  EXPECT_EQ(test::names_in(dir.path), kept);

  // Every write sweeps its folder first.
  test::write_file(dir.path, ".old.ustel-tmp-" + dead, "x");
  write_file_atomic(dir / "new", "y");
  EXPECT_FALSE(fs::exists(dir / (".old.ustel-tmp-" + dead)));
  // The temporary name lies in the target's own folder and has the form the table above sweeps.
  EXPECT_EQ(temp_file_name(dir / "nav.yml", 42), dir / ".nav.yml.ustel-tmp-42");
}

TEST(Utf8, CountsAndCutsByCodePoint) {
  EXPECT_EQ(count_code_points("caf\xc3\xa9\xf0\x9f\x98\x80"), 5u);
  // The text has 9 bytes but 5 code points; the first 4 end after the two-byte character, at byte
  // 5.
  EXPECT_EQ(utf8_prefix("caf\xc3\xa9\xf0\x9f\x98\x80", 4), "caf\xc3\xa9");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(encode_utf8(decode_utf8("\xf0\x9f\x98\x80x")), "\xf0\x9f\x98\x80x");
}

// The cut counts 16 bytes at a time where it can: every length of every
// mix of one- to four-byte characters must cut where a character begins.
TEST(Utf8, CutsAtEveryCodePointOfMixedText) {
  std::string text;
  // One repeat is 12 bytes and 6 code points. As 12 does not divide 16, the edges of 16-byte
  // blocks fall at different places in the pattern, also inside characters.
  for (int i = 0; i < 40; ++i) text += "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  std::vector<size_t> starts;  // where each code point begins
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // The first four code points begin at bytes 0, 1, 2 and 4, so each skip shifts the text against
  // the blocks.
  for (size_t skip = 0; skip < 4; ++skip) {
    std::string_view s = std::string_view(text).substr(starts[skip]);
    // The last two values of n ask for exactly all remaining code points and for one more; both
    // must give the whole length. With skip 3 and n 1, the cut is 7 - 4 = 3 bytes.
    for (size_t n = 0; n + skip <= starts.size() + 1; ++n) {
      size_t expected = n + skip < starts.size() ? starts[n + skip] - starts[skip] : s.size();
      EXPECT_EQ(utf8_prefix_length(s, n), expected) << skip << " " << n;
    }
  }
}

TEST(Console, ColourCodesAndStripping) {
  EXPECT_EQ(coloured("Done", Colour::green), "\x1b[32mDone\x1b[0m");
  EXPECT_EQ(coloured("a\nb", Colour::yellow), "\x1b[33ma\nb\x1b[0m");
  // Title and clipboard sequences lose their payload too, whether ended by "\x07" or by "\x1b\\".
  // The "c" stands in a literal of its own because "\x1bc" would be read as one longer hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b[1;36mbold\x1b[m", "bold"},
      {"move\x1b[2Aup\x1b[K", "moveup"},
      {"title\x1b]0;owned\x07 end", "title end"},
      {"clip\x1b]52;c;aGk=\x1b\\ end", "clip end"},
      {"esc\x1b"
       "c reset",
       "esc reset"},
      {"trailing\x1b", "trailing"},
      {"plain text", "plain text"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_escapes(in), out) << out;
}

// What --strict counts: each message starting with "Warning: ", coloured or
// not, once however many lines it has.
TEST(Console, CountsWarnings) {
  testing::internal::CaptureStdout();
  // The count runs on through the whole process and other tests add to it, so only the difference
  // means anything.
  size_t before = warning_count();
  print_line("Warning: one");
  print_line("Warning: two\n  Referenced in: x", Colour::yellow);
  print_line("  Warning: indented is a stage line");
  print_line("warning: lower case");
  print_line("Error: Warning: not at the start");
  print_text("Warning: a prompt is not a line");
  size_t after = warning_count();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(after - before, 2u);
}

// Many lines at once: the same bytes and the same count as one at a time,
// also when they fill several writes.
TEST(Console, PrintLinesAsPrintLine) {
  std::vector<std::string> texts = {"Warning: a\n  Referenced in: x", "  stage line", ""};
  // These lines come to about 89,000 bytes even before colour codes and line ends.
  for (int i = 0; i < 3000; ++i) texts.push_back("Warning: asset not found: " + std::to_string(i));
  testing::internal::CaptureStdout();
  size_t before = warning_count();
  for (const std::string& text : texts) print_line(text, Colour::yellow);
  size_t one_by_one = warning_count() - before;
  // The first capture has to be closed here, since googletest allows only one of stdout at a time.
  std::string expected = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  before = warning_count();
  print_lines(texts, Colour::yellow);
  EXPECT_EQ(warning_count() - before, one_by_one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  // The 3000 generated lines and the first text count; the stage line and the empty one do not.
  EXPECT_EQ(one_by_one, 3001u);
}

TEST(DirListing, FilesAndFoldersInCodePointOrder) {
  test::TempDir dir;
  for (const char* f : {"b.md", "a.md", "a-b.md", "Sub2/x.md", "a/x.md", ".hidden"})
    test::write_file(dir.path, f, "");
  fs::create_directory_symlink(dir / "a", dir / "link");
  DirListing l = list_directory(dir.path);
  EXPECT_TRUE(l.ok);
  // "-" (0x2D) sorts before "." (0x2E), so "a-b.md" precedes "a.md"; likewise capitals precede
  // small letters in the folders below.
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
  // Created from the highest number down, so creation order cannot pass for sorted order.
  for (int i = 2999; i >= 0; --i) test::write_file(dir.path, long_name + std::to_string(i), "");
  fs::create_symlink(dir / (long_name + "7"), dir / "link-to-file");
  fs::create_symlink(dir / "missing", dir / "broken-link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  DirListing l = list_directory(dir.path);
  ASSERT_TRUE(l.ok);
  // 3000 regular files, two links and the pipe; a broken link is listed as well.
  ASSERT_EQ(l.files.size(), 3003u);
  ASSERT_EQ(l.regular.size(), l.files.size());
  EXPECT_TRUE(std::is_sorted(l.files.begin(), l.files.end()));
  EXPECT_EQ(l.files[0], "broken-link");
  EXPECT_EQ(l.files[1], "link-to-file");
  EXPECT_EQ(l.files.back(), "pipe");
  // The flags run parallel to the names. Even the link to a regular file is false, because the
  // entry itself is a link.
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
  // Paths compare one component at a time: "a" comes before "a-b.md", so the folder's file is
  // first. Compared as whole strings, "-" would sort before "/" and reverse them. The linked
  // folder is not entered.
  EXPECT_EQ(
      files_in_path_order(dir.path, "pages"),
      (std::vector<std::string>{"pages/.h/y.md", "pages/a/x.md", "pages/a-b.md", "pages/a.md"}));
  EXPECT_TRUE(files_in_path_order(dir.path, "posts").empty());
}

TEST(Console, ClosedPipeEndsQuietlyWithStatusOne) {
  test::RunResult r = test::run_ustel({"--help"}, {.closed_stdout = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ustel
