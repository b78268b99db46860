// An index from texts to positions, for the build's joins over tens of
// thousands of paths: one flat table of hashes and positions, no allocation
// per entry, which a node-based map pays on every insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace ustel {

struct TextIndex {
  static constexpr size_t EMPTY = SIZE_MAX;
  struct Slot {
    uint64_t hash = 0;
    size_t position = EMPTY;  // into `keys`
  };
  std::vector<Slot> slots;  // a power of two of them, never more than half full
  std::vector<std::string_view> keys;
};

// An empty index with room for `expected` keys.
TextIndex make_text_index(size_t expected);

// The position of `key`, or npos.
size_t find_text(const TextIndex& index, std::string_view key);

// Adds `key` at the next position, or finds it already there. Returns the
// position and whether it was added. The key's text must outlive the index.
std::pair<size_t, bool> add_text(TextIndex& index, std::string_view key);

}  // namespace ustel
