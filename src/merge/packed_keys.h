// Keys packed for lookup only, some 15.8 bytes a key: sorted into buckets
// by their hash, with no empty slots, each bucket's keys found through a
// cache line of fingerprints shared by eight buckets. It takes more keys
// only by being built anew, so a key set adds its newest keys elsewhere and
// packs them in here now and then (key_set.h).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/prefetch.h"
#include "hash/digest.h"
#include "merge/key_memory.h"

class PackedKeys {
 public:
  size_t Size() const { return count_; }
  size_t Bytes() const {
    return groups_.size() * sizeof(Group) + count_ * width_ + overflows_.capacity() * sizeof(Overflow) +
           overflow_prints_.capacity();
  }

  // `hash` is DigestHash()(key).
  bool Contains(const Digest& key, uint64_t hash) const;

  // A lookup waits on memory for the line of its bucket's group, and only
  // when a fingerprint there matches for the entry. PrefetchGroup starts
  // the first load; PrefetchEntry, once that line has arrived, the second
  // (for a key that is held, or the rare other key of its fingerprint).
  void PrefetchGroup(uint64_t hash) const {
    if (count_ != 0) PrefetchLine(&groups_[BucketOf(hash, buckets_) / kGroupBuckets]);
  }
  // Tells whether a fingerprint matched.
  bool PrefetchEntry(uint64_t hash) const;

  // Packs in the keys of `added`, none of which it holds. Memory that
  // cannot be had throws std::bad_alloc and leaves it as it was.
  void Add(std::span<const Digest> added);

 private:
  // Eight buckets of four and a half keys on average share a line: where
  // their keys start, where each bucket ends, and a fingerprint (byte 4 of
  // the key, the hash's lowest) of each of their first 52 keys. 52 is some
  // 2.6 deviations above the 36 a line holds on average; the fingerprints of
  // keys past it, rare, are kept aside.
  static constexpr size_t kGroupBuckets = 8;
  static constexpr size_t kGroupPrints = 52;
  static constexpr size_t kKeysPerGroup = 36;
  struct alignas(64) Group {
    uint32_t base;                             // where its first key is among the entries
    std::array<uint8_t, kGroupBuckets> ends;   // bucket j: [ends[j - 1], ends[j]) from base; kCrowded if crowded
    std::array<uint8_t, kGroupPrints> prints;  // of keys base + 0, base + 1, ...
  };
  static_assert(sizeof(Group) == 64);
  // A group of more keys than it has fingerprints keeps the rest of them
  // aside, and one of more keys than a byte counts its buckets' starts too;
  // only some 0.6% of groups have more than 52 keys, and only a flood of
  // keys chosen for their hash makes one of 255.
  static constexpr uint8_t kCrowded = std::numeric_limits<uint8_t>::max();
  struct Overflow {
    size_t group;
    size_t prints_from;                              // its prints past the first kGroupPrints, in overflow_prints_
    std::array<uint32_t, kGroupBuckets + 1> starts;  // when crowded: bucket j is [starts[j], starts[j + 1]) from base
  };
  const Overflow& OverflowOf(size_t group) const;
  uint8_t PrintAt(const Group& group, size_t group_index, size_t at) const {
    return at < kGroupPrints ? group.prints[at]
                             : overflow_prints_[OverflowOf(group_index).prints_from + at - kGroupPrints];
  }

  // The hash's top bits scaled to the count by a multiply, so that any
  // count of buckets works and the hash is still read as uniform.
  static size_t BucketOf(uint64_t hash, size_t buckets) {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * buckets) >> 64);
  }

  // An entry is a key without its fingerprint, kept in the group, and
  // without the top bytes of its hash that its bucket implies: the hashes
  // of a bucket lie within 2^64 / buckets of each other, so with 256
  // buckets or more they differ only in their 7 low bytes, with 65,536 in
  // their 6. It holds the hash's bytes above the fingerprint, then the
  // key's bytes 0 to 3 and 12 to 15, its last eight; it is read and written
  // as two words of eight bytes, which overlap.
  static size_t DroppedBytes(size_t buckets) { return buckets >= (size_t{1} << 16) ? 2 : buckets >= 256 ? 1 : 0; }
  struct Entry {
    uint64_t first, last;  // the entry's first and last eight bytes
  };
  static Entry EntryOf(const Digest& key, size_t width) {
    uint64_t low, high;
    std::memcpy(&low, key.bytes.data(), 8);
    std::memcpy(&high, key.bytes.data() + 8, 8);
    uint64_t outer = (low & 0xFFFFFFFF) | (high & ~uint64_t{0xFFFFFFFF});  // bytes 0 to 3, 12 to 15
    uint64_t above_print = (low >> 40) | (high << 24);                     // bytes 5 to 11
    int kept_bits = 8 * static_cast<int>(width - 8);                       // 40, 48 or 56
    return {(above_print & ((uint64_t{1} << kept_bits) - 1)) | outer << kept_bits, outer};
  }
  static bool SameEntry(const unsigned char* stored, const Entry& entry, size_t width) {
    uint64_t first, last;
    std::memcpy(&first, stored, 8);
    std::memcpy(&last, stored + width - 8, 8);
    return ((first ^ entry.first) | (last ^ entry.last)) == 0;
  }
  static void Store(unsigned char* stored, const Entry& entry, size_t width) {
    std::memcpy(stored, &entry.first, 8);
    std::memcpy(stored + width - 8, &entry.last, 8);
  }
  // The key an entry of bucket `bucket` holds, whose hash is at least
  // `lowest` (the bucket's least hash).
  static Digest KeyOf(const unsigned char* stored, uint8_t print, size_t width, uint64_t lowest);
  static uint64_t LowestHashOf(size_t bucket, size_t buckets) {
    // ceil(bucket * 2^64 / buckets)
    unsigned __int128 scaled = static_cast<unsigned __int128>(bucket) << 64;
    return static_cast<uint64_t>((scaled + buckets - 1) / buckets);
  }

  // Where the keys of bucket `bucket`, of group `group`, start and end,
  // counted from the group's base.
  struct Span {
    size_t from, to;
  };
  Span BucketSpan(const Group& group, size_t bucket) const {
    uint64_t ends;
    std::memcpy(&ends, group.ends.data(), sizeof ends);
    if ((ends >> 56) == kCrowded) {
      const Overflow& overflow = OverflowOf(bucket / kGroupBuckets);
      return {overflow.starts[bucket % kGroupBuckets], overflow.starts[bucket % kGroupBuckets + 1]};
    }
    // Bucket j ends at byte j of `ends` and starts at byte j of `ends`
    // moved up a byte, whose byte 0 is 0.
    int shift = 8 * static_cast<int>(bucket % kGroupBuckets);
    return {((ends << 8) >> shift) & 0xFF, (ends >> shift) & 0xFF};
  }
  // The places of [span.from, span.to) below kGroupPrints whose fingerprint
  // is `print`, as bits, found without a branch a place: most lookups find
  // none.
  static uint64_t PrintMatches(const Group& group, uint8_t print, Span span);

  // Calls visit(key) for every key held, bucket by bucket.
  template <class Visit>
  void ForEachKey(Visit visit) const;

  KeyArray<Group> groups_;
  KeyArray<unsigned char> entries_;
  std::vector<Overflow> overflows_;  // by group
  std::vector<uint8_t> overflow_prints_;
  size_t count_ = 0;
  size_t buckets_ = 0;
  size_t width_ = 0;
};

inline uint64_t PackedKeys::PrintMatches(const Group& group, uint8_t print, Span span) {
  size_t to = std::min(span.to, kGroupPrints);
  if (span.from >= to) return 0;
  uint64_t wanted = ((uint64_t{1} << to) - 1) & ~((uint64_t{1} << span.from) - 1);
#if defined(__SSE2__)
  // Bit b of `same` tells whether byte b of the group is `print`; the
  // prints are its bytes 12 to 63.
  const auto* lines = reinterpret_cast<const __m128i*>(&group);
  __m128i prints = _mm_set1_epi8(static_cast<char>(print));
  uint64_t same = 0;
  for (int i = 0; i < 4; ++i)
    same |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(lines + i), prints)))}
            << (16 * i);
  return (same >> offsetof(Group, prints)) & wanted;
#else
  uint64_t same = 0;
  for (size_t at = span.from; at < to; ++at) same |= uint64_t{group.prints[at] == print} << at;
  return same & wanted;
#endif
}

inline bool PackedKeys::Contains(const Digest& key, uint64_t hash) const {
  if (count_ == 0) return false;
  size_t bucket = BucketOf(hash, buckets_);
  size_t group_index = bucket / kGroupBuckets;
  const Group& group = groups_[group_index];
  Span span = BucketSpan(group, bucket);
  auto print = static_cast<uint8_t>(hash);
  const unsigned char* first = entries_.data() + size_t{group.base} * width_;
  uint64_t matches = PrintMatches(group, print, span);
  if (matches != 0) {
    Entry entry = EntryOf(key, width_);
    for (; matches != 0; matches &= matches - 1)
      if (SameEntry(first + static_cast<size_t>(std::countr_zero(matches)) * width_, entry, width_)) return true;
  }
  if (span.to <= kGroupPrints) return false;
  // Past the fingerprints the group has room for.
  Entry entry = EntryOf(key, width_);
  for (size_t at = std::max(span.from, kGroupPrints); at < span.to; ++at)
    if (PrintAt(group, group_index, at) == print && SameEntry(first + at * width_, entry, width_)) return true;
  return false;
}

inline bool PackedKeys::PrefetchEntry(uint64_t hash) const {
  if (count_ == 0) return false;
  size_t bucket = BucketOf(hash, buckets_);
  const Group& group = groups_[bucket / kGroupBuckets];
  uint64_t matches = PrintMatches(group, static_cast<uint8_t>(hash), BucketSpan(group, bucket));
  if (matches == 0) return false;
  const unsigned char* stored =
      entries_.data() + (group.base + static_cast<size_t>(std::countr_zero(matches))) * width_;
  PrefetchLine(stored);
  PrefetchLine(stored + width_ - 1);
  return true;
}
