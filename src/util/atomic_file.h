// Replacing files atomically. Every file the tool writes goes through one
// AtomicFile: made beside its final name, appended to, and renamed into
// place, so an interrupted run never leaves a truncated file; one that is
// never committed leaves nothing behind.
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

// The process's file mode creation mask, read once, when first asked (the
// command line asks at start-up, before any thread runs). It is read from
// the process's status, never by setting it and setting it back: two
// threads doing that at once could leave the process at 0, and every file
// made afterwards writable by all.
mode_t process_umask();

// How an AtomicFile makes its temporary file. An unnamed one (O_TMPFILE)
// vanishes with its process, however it ends; it is given its temporary name
// only for the moment before the rename. Where the file system cannot make
// one, the temporary file is named from the start.
enum class TempFile { unnamed_if_possible, named };

// The replacement of `path`, written beside it and put in place by
// commit_file. It gets the old file's permission bits, or for a new file the
// ones the umask leaves. Until the commit an interrupt removes it, and so
// does destroying it uncommitted. Failures throw
// std::filesystem::filesystem_error; the old file is then left untouched.
struct AtomicFile {
  std::filesystem::path path;
  std::filesystem::path tmp;
  int fd = -1;  // -1 once closed, and for a link (link_file_atomic)
  unsigned mode = 0;
  bool unnamed = false;                  // no name until commit_file links it
  unsigned long long written = 0;        // bytes appended so far
  unsigned long long flushing = 0;       // bytes handed to the disk ahead of sync_file
  std::unique_ptr<TempFileGuard> guard;  // while the file has its temporary name

  AtomicFile() = default;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();
};

// Starts the replacement of `path`, first removing stale temporary files in
// its folder (remove_stale_temp_files).
AtomicFile begin_file(const std::filesystem::path& path,
                      TempFile how = TempFile::unnamed_if_possible);
// Large files are handed to the disk as they grow, so that the wait for
// them at the end is short.
void append_to_file(AtomicFile& file, std::string_view bytes);
// Waits until the bytes appended so far are on the disk; commit_file does
// too, so calling this first (on another thread, while other work goes on)
// only moves the wait.
void sync_file(AtomicFile& file);
void commit_file(AtomicFile& file);

// commit_file, unless `path` no longer holds what the caller read from it:
// the new file and the old one trade names in one step, `as_read` is shown
// the old one's bytes (nullopt: no file, or one that cannot be read), and
// when it refuses them they trade back, the new file is dropped and the
// result is false. So a file saved by someone else after the caller read it
// is never replaced. Where the file system cannot trade names, the old file
// is read just before the rename instead.
bool commit_file_if(AtomicFile& file,
                    const std::function<bool(const std::optional<std::string>& old)>& as_read);
// The same, `as_read` being shown where the old file is (nullptr: there is
// none), to read as much of it as it needs.
bool commit_file_if_at(AtomicFile& file,
                       const std::function<bool(const std::filesystem::path* old)>& as_read);

// Writes `bytes` as the whole new content of `path`.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       TempFile how = TempFile::unnamed_if_possible);

// Receives the bytes of a file piece by piece.
using ByteSink = std::function<void(std::string_view)>;

// The same, for a large file produced piece by piece: `produce` hands its
// pieces to the sink, so the whole file never has to be held in memory.
void write_file_atomic_streamed(const std::filesystem::path& path,
                                const std::function<void(const ByteSink&)>& produce,
                                TempFile how = TempFile::unnamed_if_possible);

// Gives the file `from` the further name `to`, replacing `to` at once: the
// AtomicFile's temporary name is a hard link to `from`, so a file that
// cannot be read can still be kept. Throws std::filesystem::filesystem_error,
// leaving both names as they were.
void link_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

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
