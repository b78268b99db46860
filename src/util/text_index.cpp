/*
 * Hashes a text and walks the slots from there until its key or an empty slot turns up. Lookup and
 * insertion share that walk. Insertion first doubles a table that one more key would leave over
 * half full.
 */
#include "util/text_index.h"

#include <xxhash.h>

#include <string>

namespace ustel {

namespace {

uint64_t _hash(std::string_view key) { return XXH3_64bits(key.data(), key.size()); }

size_t _slot_count(size_t keys) {
  // The mask in _probe needs a power of two: 8 keys fit 16 slots, 9 take 32.
  size_t n = 16;
  while (n < keys * 2) n *= 2;
  return n;
}

// The slot holding `key`, or the empty slot where it would go.
size_t _probe(const TextIndex& index, std::string_view key, uint64_t hash) {
  const size_t mask = index.slots.size() - 1;
  // Wraps at the table's end, and stops because at least half the slots are empty.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const TextIndex::Slot& slot = index.slots[at];
    if (slot.position == TextIndex::EMPTY) return at;
    if (slot.hash == hash && index.keys[slot.position] == key) return at;
  }
}

void _grow(TextIndex& index) {
  std::vector<TextIndex::Slot> old = std::move(index.slots);
  index.slots.assign(old.size() * 2, TextIndex::Slot{});
  const size_t mask = index.slots.size() - 1;
  // The keys are distinct, so their stored hashes are enough to place them again.
  for (const TextIndex::Slot& slot : old) {
    if (slot.position == TextIndex::EMPTY) continue;
    size_t at = slot.hash & mask;
    while (index.slots[at].position != TextIndex::EMPTY) at = (at + 1) & mask;
    index.slots[at] = slot;
  }
}

}  // namespace

TextIndex make_text_index(size_t expected) {
  TextIndex index;
  index.slots.assign(_slot_count(expected), TextIndex::Slot{});
  index.keys.reserve(expected);
  return index;
}

size_t find_text(const TextIndex& index, std::string_view key) {
  // A default-made index has no slots for _probe to read.
  if (index.slots.empty()) return std::string_view::npos;
  size_t at = _probe(index, key, _hash(key));
  size_t position = index.slots[at].position;
  return position == TextIndex::EMPTY ? std::string_view::npos : position;
}

std::pair<size_t, bool> add_text(TextIndex& index, std::string_view key) {
  if (index.slots.empty()) index = make_text_index(0);
  uint64_t hash = _hash(key);
  size_t at = _probe(index, key, hash);
  if (index.slots[at].position != TextIndex::EMPTY) return {index.slots[at].position, false};
  if ((index.keys.size() + 1) * 2 > index.slots.size()) {
    _grow(index);
    // The mask has changed, so the slot found before growing no longer holds.
    at = _probe(index, key, hash);
  }
  index.slots[at] = {hash, index.keys.size()};
  index.keys.push_back(key);
  return {index.keys.size() - 1, true};
}

}  // namespace ustel
