// Reading and writing whole files. Every file the tool writes goes through
// write_file_atomic, so an interrupted run never leaves a truncated file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/interrupt.h"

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

// The process's file mode creation mask, read once, when first asked (the
// command line asks at start-up, before any thread runs). It is read from
// the process's status, never by setting it and setting it back: two
// threads doing that at once could leave the process at 0, and every file
// made afterwards writable by all.
mode_t process_umask();

// How write_file_atomic makes its temporary file. An unnamed one (O_TMPFILE)
// vanishes with its process, however it ends; it is given its temporary name
// only for the moment before the rename. Where the file system cannot make
// one, the temporary file is named from the start.
enum class TempFile { unnamed_if_possible, named };

// Writes to a temporary file beside `path`, then renames it over `path`,
// keeping the old file's permission bits. Throws std::filesystem::filesystem_error
// (or std::runtime_error) on failure; the old file is then left untouched.
// First removes stale temporary files in the folder (remove_stale_temp_files).
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       TempFile how = TempFile::unnamed_if_possible);

// write_file_atomic_streamed in steps, for a file that is produced before
// another file that must be replaced ahead of it: the replacement is written
// beside `path` piece by piece and put in place by commit_file. Until then an
// interrupt removes it, and so does destroying it uncommitted. Failures throw
// as write_file_atomic does.
struct PendingFile {
  std::filesystem::path path;
  std::filesystem::path tmp;
  int fd = -1;
  unsigned mode = 0;
  bool unnamed = false;                  // no name until commit_file links it
  unsigned long long written = 0;        // bytes appended so far
  unsigned long long flushing = 0;       // bytes handed to the disk ahead of sync_file
  std::unique_ptr<TempFileGuard> guard;  // while the file has its temporary name

  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  ~PendingFile();
};

PendingFile begin_file(const std::filesystem::path& path,
                       TempFile how = TempFile::unnamed_if_possible);
// Large files are handed to the disk as they grow, so that the wait for
// them at the end is short.
void append_to_file(PendingFile& file, std::string_view bytes);
// Waits until the bytes appended so far are on the disk; commit_file does
// too, so calling this first (on another thread, while other work goes on)
// only moves the wait.
void sync_file(PendingFile& file);
void commit_file(PendingFile& file);

// commit_file, unless `path` no longer holds what the caller read from it:
// the new file and the old one trade names in one step, `as_read` is shown
// the old one's bytes (nullopt: no file, or one that cannot be read), and
// when it refuses them they trade back, the new file is dropped and the
// result is false. So a file saved by someone else after the caller read it
// is never replaced. Where the file system cannot trade names, the old file
// is read just before the rename instead.
bool commit_file_if(PendingFile& file,
                    const std::function<bool(const std::optional<std::string>& old)>& as_read);
// The same, `as_read` being shown where the old file is (nullptr: there is
// none), to read as much of it as it needs.
bool commit_file_if_at(PendingFile& file,
                       const std::function<bool(const std::filesystem::path* old)>& as_read);

// Gives the file `from` the further name `to` (a hard link, so a file that
// cannot be read can still be kept), replacing `to` at once as
// write_file_atomic does. Throws std::filesystem::filesystem_error, leaving
// both names as they were.
void link_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Receives the bytes of a file piece by piece.
using ByteSink = std::function<void(std::string_view)>;

// The same, for a large file produced piece by piece: `produce` hands its
// pieces to the sink, so the whole file never has to be held in memory.
void write_file_atomic_streamed(const std::filesystem::path& path,
                                const std::function<void(const ByteSink&)>& produce,
                                TempFile how = TempFile::unnamed_if_possible);

// The name a temporary file for `path` has while it is visible:
// ".NAME.ustel-tmp-<pid>" beside it, NAME being the file name of `path`.
std::filesystem::path temp_file_name(const std::filesystem::path& path, pid_t pid);

// Removes the regular files in `folder` named like temp_file_name whose
// process is gone (a run killed before it could clean up). This process's own
// names count as stale unless a write is in progress under them (the pid may
// be an earlier process's, in a container where every run has the same pid).
// Errors are ignored: the sweep is a courtesy.
void remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace ustel
