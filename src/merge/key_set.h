// A set of record keys: the newest of each share in an index of
// fingerprints and the rest packed, some 17 bytes a key, no allocation per
// key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/failure.h"
#include "hash/digest.h"
#include "merge/packed_keys.h"
#include "merge/recent_keys.h"

// Each share's newest keys wait in recent keys (recent_keys.h), 21 to 27
// bytes a key, and are packed in (packed_keys.h), 14.8 to 16.8 bytes a key,
// once there are a third as many as are packed: so each key is packed again
// three or four times in all, and at most a quarter of them wait. The keys
// are spread over many shares, in shares that grow from the first to the
// last (key_set.cpp), so that the shares pack at sizes spread evenly over
// every doubling of the whole, one at a time. A key not in the set costs two
// cache lines to test, one in each part.
class KeySet {
 public:
  // Where the lookups of a key go: its share and its hash, worked out once
  // for the prefetches and the test that follow.
  struct Place {
    size_t table;
    uint64_t hash;
  };
  static Place PlaceOf(const Digest& key) { return {TableOf(key), DigestHash()(key)}; }

  bool Contains(const Digest& key) const { return Contains(key, PlaceOf(key)); }
  bool Contains(const Digest& key, Place place) const {
    return packed_[place.table].Contains(key, place.hash) || recent_[place.table].Contains(key, place.hash);
  }
  // Adds `key` unless present; true if it was added. Memory that cannot be
  // had ends the run with the "DejaVuAdd" memory message.
  bool Insert(const Digest& key) { return Insert(key, PlaceOf(key)); }
  bool Insert(const Digest& key, Place place) {
    if (packed_[place.table].Contains(key, place.hash)) return false;
    RecentKeys& recent = recent_[place.table];
    RecentKeys::Probe probe = recent.Find(key, place.hash);
    if (probe.found) return false;
    try {
      if (recent.Full()) {
        MakeRoom(place.table);
        probe = recent.Find(key, place.hash);
      }
      recent.Add(key, place.hash, probe);
    } catch (const std::bad_alloc&) {
      FailOutOfMemory(MemoryPlace::kKeySets);
    }
    ++size_;
    return true;
  }
  // Starts loading the lines a later Contains or Insert of the key reads
  // first: on a set larger than the caches each lookup would otherwise wait
  // on memory in turn. PrefetchMatches, once those have arrived, starts
  // loading the key itself where a fingerprint matches.
  void Prefetch(Place place) const {
    packed_[place.table].PrefetchGroup(place.hash);
    recent_[place.table].PrefetchLine(place.hash);
  }
  void PrefetchMatches(Place place) const {
    if (!packed_[place.table].PrefetchEntry(place.hash)) recent_[place.table].PrefetchKey(place.hash);
  }

  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  // The bytes its recent and packed keys take.
  size_t Bytes() const {
    size_t bytes = 0;
    for (const RecentKeys& recent : recent_) bytes += recent.Bytes();
    for (const PackedKeys& packed : packed_) bytes += packed.Bytes();
    return bytes;
  }

  static constexpr size_t kTables = 256;
  // The table of a key, from the top bits of its last eight bytes: the
  // hash inside a table takes other bytes (DigestHash), and so do the
  // deciders' key ranges (KeyRangeOf).
  static size_t TableOf(const Digest& key) {
    uint64_t tail;
    std::memcpy(&tail, key.bytes.data() + 8, sizeof tail);
    return kRoutes[tail >> (64 - kRouteBits)];
  }

 private:
  // 4 KiB of routes, which stay in the first-level cache.
  static constexpr int kRouteBits = 12;
  using RouteTable = std::array<uint8_t, size_t{1} << kRouteBits>;
  static const RouteTable kRoutes;

  // A share's recent keys are packed in once they are at least one in this
  // many of its packed keys: packing more often saves little memory for
  // much more time spent packing (bench/key_set), and less often the other
  // way round.
  static constexpr size_t kPackedShare = 3;
  // Recent keys start with room for this share of the packed ones and
  // double twice before they are packed.
  static constexpr size_t kFirstRoomShare = 12;

  // Packs the share's recent keys in, or makes room for twice as many.
  void MakeRoom(size_t index) {
    RecentKeys& recent = recent_[index];
    PackedKeys& packed = packed_[index];
    if (recent.Size() > 0 && recent.Size() >= packed.Size() / kPackedShare) {
      packed.Add(recent.Keys());
      recent.Clear();  // its memory freed
    }
    recent.Reserve(std::max(2 * recent.Capacity(), packed.Size() / kFirstRoomShare));
  }

  std::array<RecentKeys, kTables> recent_;
  std::array<PackedKeys, kTables> packed_;
  size_t size_ = 0;
};
