// Reading whole files (writing them is atomic_file's).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ustel {

// The whole file as bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text with "\r\n" and lone "\r" turned into "\n";
// nullopt when it cannot be read or is not valid UTF-8. A byte-order mark is
// kept as an ordinary character.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Why read_text_file gave nullopt, in words for a warning.
constexpr std::string_view UNREADABLE_TEXT_PROBLEM = "not readable, or not UTF-8 text";

// The same for a regular file only (links followed), named relative to the
// open folder `dir_fd` (AT_FDCWD for the current one). Anything else gives
// nullopt: a named pipe or a device is opened without blocking and refused,
// so it can never stall the caller. One open, one fstat and, unless the file
// grows meanwhile, one read.
std::optional<std::string> read_regular_text_file_at(int dir_fd, const char* name);

// Storage for reading many files in turn on one thread (a scan reads
// thousands of small ones), kept from file to file.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  std::string normalised;  // the text of a file whose line endings were changed
};

// Whether the caller already knows a name to be a regular file.
enum class KnownRegular { no, yes };

// The same as read_regular_text_file_at, into `buffer`: the view stays valid
// until the next read into it. With KnownRegular::yes (a folder listing just
// said so) the fstat is spared for a file that fits the buffer: one open and
// one read. A file that fills it is checked after all, so a device put in the
// file's place cannot be read without end.
std::optional<std::string_view> read_regular_text_file_into(int dir_fd, const char* name,
                                                            KnownRegular known, ReadBuffer& buffer);

// read_regular_text_file_into in two steps, for a caller that also needs
// the bytes as they are on disk: the file's bytes, then their text (nullopt
// when `bytes` is nullopt or not UTF-8). Each view stays valid until the
// next read into `buffer`.
std::optional<std::string_view> read_regular_file_into(int dir_fd, const char* name,
                                                       KnownRegular known, ReadBuffer& buffer);
std::optional<std::string_view> text_of_bytes(std::optional<std::string_view> bytes,
                                              ReadBuffer& buffer);

// "\r\n" and lone "\r" become "\n".
std::string normalise_line_endings(std::string_view text);

}  // namespace ustel
