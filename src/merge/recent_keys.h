// The newest keys of a share of a key set, until they are packed
// (packed_keys.h): the keys in the order they came, found through an index
// of four-byte entries, open-addressed in lines of sixteen, each entry a
// key's place and a fingerprint of its hash. Testing a key that is not there
// reads one cache line, and adding it writes that line and the end of the
// keys; 16 bytes a key, and 5.3 to 10.7 for the index.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/prefetch.h"
#include "hash/digest.h"
#include "merge/key_memory.h"

class RecentKeys {
 public:
  size_t Size() const { return count_; }
  size_t Capacity() const { return capacity_; }
  bool Full() const { return count_ == capacity_; }
  size_t Bytes() const { return lines_.size() * sizeof(Line) + keys_.BytesHolding(count_); }

  // The keys in the order they came.
  std::span<const Digest> Keys() const { return {keys_.data(), count_}; }

  // Where a search for a key ended: at the key, or at the free entry it
  // would take.
  struct Probe {
    bool found = false;
    size_t line = 0, entry = 0;  // the free entry
  };
  // `hash` is DigestHash()(key), here and below.
  Probe Find(const Digest& key, uint64_t hash) const;
  bool Contains(const Digest& key, uint64_t hash) const { return Find(key, hash).found; }
  // Adds a key that Find did not find, at the entry it gave, unless it is
  // Full().
  void Add(const Digest& key, uint64_t hash, const Probe& probe) {
    keys_[count_++] = key;
    lines_[probe.line].entries[probe.entry] = static_cast<uint32_t>(count_) | PrintOf(hash) << place_bits_;
  }

  // Makes room for `keys` keys in all. Memory that cannot be had throws
  // std::bad_alloc and leaves it as it was.
  void Reserve(size_t keys);
  // Drops every key and frees its memory.
  void Clear() { *this = RecentKeys(); }

  // A search waits on memory for the key's line of the index, and only when
  // a fingerprint there matches for the key. PrefetchLine starts the first
  // load; PrefetchKey, once that line has arrived, the second.
  void PrefetchLine(uint64_t hash) const {
    if (lines_.size() != 0) ::PrefetchLine(&lines_[LineOf(hash)]);
  }
  void PrefetchKey(uint64_t hash) const;

 private:
  static constexpr size_t kLineEntries = 16;
  // Three quarters full at most: a line then overflows into the next one
  // time in ten or so.
  static constexpr size_t kKeysPerLine = 12;
  struct alignas(64) Line {
    std::array<uint32_t, kLineEntries> entries;  // 0 for a free one
  };

  // The hash's top bits scaled to the count by a multiply: the lines need
  // not be a power of two.
  size_t LineOf(uint64_t hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * lines_.size()) >> 64);
  }
  // An entry is the key's place plus one in its low place_bits_, and its
  // fingerprint, the hash's lowest bits, above.
  uint32_t PrintOf(uint64_t hash) const { return static_cast<uint32_t>(hash) & print_mask_; }
  const Digest& KeyAt(uint32_t entry) const { return keys_[(entry & place_mask_) - 1]; }
  // The entries of a line that are free, and those before the first free
  // one whose fingerprint is `print`, as bits.
  struct LineMatches {
    uint32_t free, same;
  };
  LineMatches MatchesIn(const Line& line, uint32_t print) const;
  // Where a key of `hash` goes in a fresh index, with the same search as Find.
  uint32_t* FreeEntryFor(uint64_t hash);

  KeyArray<Line> lines_;
  KeyArray<Digest> keys_;  // capacity_ of them
  size_t count_ = 0;
  size_t capacity_ = 0;
  int place_bits_ = 0;
  uint32_t place_mask_ = 0;
  uint32_t print_mask_ = 0;
};

inline RecentKeys::LineMatches RecentKeys::MatchesIn(const Line& line, uint32_t print) const {
  uint32_t free = 0, same = 0;
#if defined(__SSE2__)
  const auto* quarters = reinterpret_cast<const __m128i*>(&line);
  __m128i prints = _mm_set1_epi32(static_cast<int>(print));
  __m128i shift = _mm_cvtsi32_si128(place_bits_);
  for (int i = 0; i < 4; ++i) {
    __m128i entries = _mm_load_si128(quarters + i);
    auto mask = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m))); };
    free |= mask(_mm_cmpeq_epi32(entries, _mm_setzero_si128())) << (4 * i);
    same |= mask(_mm_cmpeq_epi32(_mm_srl_epi32(entries, shift), prints)) << (4 * i);
  }
#else
  for (size_t i = 0; i < kLineEntries; ++i) {
    free |= uint32_t{line.entries[i] == 0} << i;
    same |= uint32_t{(line.entries[i] >> place_bits_) == print} << i;
  }
#endif
  // Only the entries before the first free one are taken.
  if (free != 0) same &= (uint32_t{1} << std::countr_zero(free)) - 1;
  return {free, same};
}

inline RecentKeys::Probe RecentKeys::Find(const Digest& key, uint64_t hash) const {
  if (lines_.size() == 0) return {};
  uint32_t print = PrintOf(hash);
  // Linear probing over whole lines; the index is never full.
  for (size_t line = LineOf(hash);; line = line + 1 == lines_.size() ? 0 : line + 1) {
    const Line& at = lines_[line];
    LineMatches matches = MatchesIn(at, print);
    for (uint32_t same = matches.same; same != 0; same &= same - 1)
      if (KeyAt(at.entries[std::countr_zero(same)]) == key) return {.found = true};
    if (matches.free != 0)
      return {.found = false, .line = line, .entry = static_cast<size_t>(std::countr_zero(matches.free))};
  }
}

inline void RecentKeys::PrefetchKey(uint64_t hash) const {
  if (lines_.size() == 0) return;
  const Line& line = lines_[LineOf(hash)];
  uint32_t same = MatchesIn(line, PrintOf(hash)).same;
  if (same != 0) ::PrefetchLine(&KeyAt(line.entries[std::countr_zero(same)]));
}

inline uint32_t* RecentKeys::FreeEntryFor(uint64_t hash) {
  for (size_t line = LineOf(hash);; line = line + 1 == lines_.size() ? 0 : line + 1)
    for (uint32_t& entry : lines_[line].entries)
      if (entry == 0) return &entry;
}

inline void RecentKeys::Reserve(size_t keys) {
  size_t lines_count = std::max<size_t>(1, (keys + kKeysPerLine - 1) / kKeysPerLine);
  size_t capacity = lines_count * kKeysPerLine;
  if (capacity <= capacity_) return;
  // Places plus one up to the capacity, and a fingerprint of at least 8 bits.
  int place_bits = static_cast<int>(std::bit_width(capacity));
  if (place_bits > 24) throw std::bad_alloc();
  RecentKeys grown;
  grown.lines_ = KeyArray<Line>(lines_count, Fill::kZeros);  // all free
  // Room for keys up to the capacity, which takes memory only as it is
  // written when it is large (key_memory.h).
  grown.keys_ = KeyArray<Digest>(capacity, Fill::kAnything);
  grown.capacity_ = capacity;
  grown.place_bits_ = place_bits;
  grown.place_mask_ = (uint32_t{1} << place_bits) - 1;
  grown.print_mask_ = static_cast<uint32_t>((uint64_t{1} << (32 - place_bits)) - 1);
  std::copy_n(keys_.data(), count_, grown.keys_.data());
  for (size_t place = 0; place < count_; ++place) {
    uint64_t hash = DigestHash()(keys_[place]);
    *grown.FreeEntryFor(hash) = static_cast<uint32_t>(place + 1) | grown.PrintOf(hash) << place_bits;
  }
  grown.count_ = count_;
  *this = std::move(grown);
}
