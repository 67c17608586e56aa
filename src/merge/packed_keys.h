// Keys packed for lookup only: in buckets by their hash, sixteen bytes a
// key and a four-byte start for every four keys, with no empty slots. It
// takes more keys only by being built anew, so a key set adds its newest
// keys to a flat table and packs them in here now and then (key_set.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "base/prefetch.h"
#include "hash/digest.h"

class PackedKeys {
 public:
  size_t Size() const { return count_; }
  size_t Bytes() const { return count_ * sizeof(Digest) + (count_ == 0 ? 0 : (buckets_ + 1) * sizeof(uint32_t)); }

  // `hash` is DigestHash()(key).
  bool Contains(const Digest& key, uint64_t hash) const {
    if (count_ == 0) return false;
    size_t bucket = BucketOf(hash, buckets_);
    for (uint32_t i = starts_[bucket], end = starts_[bucket + 1]; i < end; ++i)
      if (keys_[i] == key) return true;
    return false;
  }

  // A lookup waits on memory twice, for the bucket's start and then for its
  // keys; these start the two loads, the second once the first has arrived.
  void PrefetchStart(uint64_t hash) const {
    if (count_ != 0) PrefetchLine(&starts_[BucketOf(hash, buckets_)]);
  }
  void PrefetchKeys(uint64_t hash) const {
    if (count_ != 0) PrefetchLine(keys_.get() + starts_[BucketOf(hash, buckets_)]);  // may be the end
  }

  // Packs in the keys of `added`, none of which it holds. Memory that
  // cannot be had throws std::bad_alloc and leaves it as it was.
  template <class Keys>
  void Add(const Keys& added);

 private:
  static constexpr size_t kKeysPerBucket = 4;

  // The hash's top bits scaled to the count by a multiply, so that any
  // count of buckets works and the hash is still read as uniform.
  static size_t BucketOf(uint64_t hash, size_t buckets) {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * buckets) >> 64);
  }
  static size_t BucketOf(const Digest& key, size_t buckets) { return BucketOf(DigestHash()(key), buckets); }

  std::unique_ptr<Digest[]> keys_;
  std::unique_ptr<uint32_t[]> starts_;  // buckets_ + 1 of them: bucket b is keys_[starts_[b], starts_[b + 1])
  size_t count_ = 0;
  size_t buckets_ = 0;
};

// A counting sort by bucket into new arrays: the old and the new keys are
// each read twice, to count and to place.
template <class Keys>
void PackedKeys::Add(const Keys& added) {
  if (added.empty()) return;
  size_t total = count_ + added.size();
  if (total > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();  // starts are four bytes
  size_t buckets = total / kKeysPerBucket + 1;
  auto starts = std::make_unique<uint32_t[]>(buckets + 1);  // zeroed
  auto keys = std::make_unique_for_overwrite<Digest[]>(total);
  for (size_t i = 0; i < count_; ++i) ++starts[BucketOf(keys_[i], buckets)];
  for (const Digest& key : added) ++starts[BucketOf(key, buckets)];
  // Each bucket's end, then each key placed below its bucket's end, which
  // leaves the bucket's start in its place.
  for (size_t b = 1; b < buckets; ++b) starts[b] += starts[b - 1];
  starts[buckets] = static_cast<uint32_t>(total);
  for (size_t i = 0; i < count_; ++i) keys[--starts[BucketOf(keys_[i], buckets)]] = keys_[i];
  for (const Digest& key : added) keys[--starts[BucketOf(key, buckets)]] = key;
  keys_ = std::move(keys);
  starts_ = std::move(starts);
  count_ = total;
  buckets_ = buckets;
}
