#include "util/piece_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ustel {

namespace {

// Appends are gathered into writes of this size: one per piece would make
// a system call for every search.json entry.
constexpr size_t WRITE_SIZE = size_t{1} << 20;

bool _write_all(int fd, const char* data, size_t size, uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// Pieces are read back in the order they were stored (search.json's order
// is the walk's), so each reading thread reads ahead a window at a time
// rather than making a system call for every entry. What lies before
// `written` never changes, so a window stays good for as long as its store
// lives; stores are told apart by a number, never by their address.
constexpr size_t READ_AHEAD = 256 * 1024;

struct ReadWindow {
  uint64_t store = 0;
  uint64_t start = 0;
  std::string bytes;
};

thread_local ReadWindow window;

std::atomic<uint64_t> stores_made{0};

void _read_at(int fd, char* out, size_t length, uint64_t at) {
  while (length > 0) {
    ssize_t n = ::pread(fd, out, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot read a kept piece back: ") +
                               (n < 0 ? std::strerror(errno) : "the file is short"));
    out += n;
    length -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
}

// Holds the lock.
void _flush(PieceStore& store) {
  if (store.failed || store.buffer.empty()) return;
  uint64_t at = store.written.load();
  if (!_write_all(store.fd, store.buffer.data(), store.buffer.size(), at)) {
    store.failed = true;  // what it holds stays readable from memory
    return;
  }
  store.written.store(at + store.buffer.size());
  store.buffer.clear();
}

}  // namespace

PieceStore::~PieceStore() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<PieceStore> open_piece_store(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a hidden name, removed at once.
    std::string name = (folder / ".ustel-kept-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  auto store = std::make_shared<PieceStore>();
  store->fd = fd;
  store->id = ++stores_made;
  store->buffer.reserve(WRITE_SIZE);
  return store;
}

Piece store_packed_piece(const std::shared_ptr<PieceStore>& store, std::string packed) {
  Piece in_memory = make_piece_from_packed(std::move(packed));
  if (!store) return in_memory;
  std::lock_guard<std::mutex> lock(store->mutex);
  if (store->failed) return in_memory;
  auto piece = std::make_shared<StoredPiece>();
  piece->size = in_memory->size;
  piece->compressed = true;
  piece->store = store;
  piece->at = store->written.load() + store->buffer.size();
  piece->stored = in_memory->data.size();
  store->buffer += in_memory->data;
  if (store->buffer.size() >= WRITE_SIZE) _flush(*store);
  return piece;
}

void flush_piece_store(PieceStore& store) {
  std::lock_guard<std::mutex> lock(store.mutex);
  _flush(store);
}

void read_stored_bytes(PieceStore& store, uint64_t at, size_t length, char* out) {
  if (at + length > store.written.load()) {
    std::lock_guard<std::mutex> lock(store.mutex);
    uint64_t written = store.written.load();
    if (at + length > written) {
      // Still in the buffer (or kept there after a failed write).
      if (at < written || at - written + length > store.buffer.size())
        throw std::runtime_error("a kept piece lies beyond its store");
      std::memcpy(out, store.buffer.data() + (at - written), length);
      return;
    }
  }
  if (length > READ_AHEAD / 2) return _read_at(store.fd, out, length, at);
  if (window.store != store.id || at < window.start ||
      at + length > window.start + window.bytes.size()) {
    size_t ahead = static_cast<size_t>(std::min<uint64_t>(READ_AHEAD, store.written.load() - at));
    window.store = 0;  // until the read is whole
    window.bytes.resize(ahead);
    _read_at(store.fd, window.bytes.data(), ahead, at);
    window.store = store.id;
    window.start = at;
  }
  std::memcpy(out, window.bytes.data() + (at - window.start), length);
}

}  // namespace ustel
