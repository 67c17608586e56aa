/*
 * Rebuilds a compact set of 16-byte digests and reads the digests back out of it. A key's 64-bit
 * hash picks its bucket; the hash's low byte is kept as a fingerprint with the group, and the
 * entry leaves out high hash bytes that the bucket implies. Add sizes a table for old and new keys
 * together, refills it through ForEachKey and KeyOf, then replaces the old arrays. What a crowded
 * group cannot hold goes to a side record.
 */
#include "merge/packed_keys.h"

#include <algorithm>

namespace {

// The least hash of each bucket in turn, ceil(bucket * 2^64 / buckets),
// kept as a whole and a remainder: one division for them all, not one a
// bucket.
class LowestHashes {
 public:
  explicit LowestHashes(size_t buckets) : buckets_(buckets) {
    // 2^64 = step_ * buckets + step_remainder_
    step_ = std::numeric_limits<uint64_t>::max() / buckets;
    // 2^64 does not fit in the type, so 2^64 - 1 is divided and the 1 added back. For 3 buckets
    // the remainder is 1 and bucket 1 starts at 0x5555555555555556.
    step_remainder_ = std::numeric_limits<uint64_t>::max() % buckets + 1;
    if (step_remainder_ == buckets) {
      ++step_;
      step_remainder_ = 0;
    }
  }
  uint64_t Current() const { return whole_ + (remainder_ > 0 ? 1 : 0); }
  void Next() {
    whole_ += step_;
    remainder_ += step_remainder_;
    // Both remainders were below buckets_, so one carry is enough.
    if (remainder_ >= buckets_) {
      remainder_ -= buckets_;
      ++whole_;
    }
  }

 private:
  uint64_t buckets_;
  uint64_t step_ = 0, step_remainder_ = 0;
  uint64_t whole_ = 0, remainder_ = 0;  // bucket * 2^64 / buckets
};

}  // namespace

Digest PackedKeys::KeyOf(const unsigned char* stored, uint8_t print, size_t width, uint64_t lowest) {
  uint64_t first, outer;
  // With width from 8 to 15 both loads stay inside the entry and overlap; the mask below cuts the
  // bytes of outer from first.
  std::memcpy(&first, stored, 8);
  std::memcpy(&outer, stored + width - 8, 8);
  int kept_bits = 8 * static_cast<int>(width - 8);
  uint64_t hash = uint64_t{print} | (first & ((uint64_t{1} << kept_bits) - 1)) << 8;
  if (width < 15) {
    // The one hash of the bucket with these low bytes: the bucket spans at
    // most 2^(8 + kept_bits) hashes from its least.
    uint64_t low = (uint64_t{1} << (8 + kept_bits)) - 1;
    hash |= lowest & ~low;
    // At width 14, a least hash of 0x12F0000000000000 and low bits of 0x05000000000000 give
    // 0x1205000000000000, below the least, so the hash is 0x1305000000000000.
    if (hash < lowest) hash += low + 1;
  }
  uint64_t low_word = (outer & 0xFFFFFFFF) | hash << 32;
  uint64_t high_word = (hash >> 32) | (outer & ~uint64_t{0xFFFFFFFF});
  Digest key;
  std::memcpy(key.bytes.data(), &low_word, 8);
  std::memcpy(key.bytes.data() + 8, &high_word, 8);
  return key;
}

// The group must have an overflow: the search does not check that it found that very group.
const PackedKeys::Overflow& PackedKeys::OverflowOf(size_t group) const {
  return *std::lower_bound(overflows_.begin(), overflows_.end(), group,
                           [](const Overflow& overflow, size_t g) { return overflow.group < g; });
}

template <class Visit>
void PackedKeys::ForEachKey(Visit visit) const {
  if (count_ == 0) return;
  LowestHashes lowest(buckets_);
  for (size_t bucket = 0; bucket < buckets_; ++bucket, lowest.Next()) {
    size_t group_index = bucket / kGroupBuckets;
    const Group& group = groups_[group_index];
    Span span = BucketSpan(group, bucket);
    for (size_t at = span.from; at < span.to; ++at)
      visit(KeyOf(entries_.data() + (group.base + at) * width_, PrintAt(group, group_index, at), width_,
                  lowest.Current()));
  }
}

// Duplicates are not looked for: a key added twice is stored and counted twice.
void PackedKeys::Add(std::span<const Digest> added) {
  if (added.empty()) return;
  size_t total = count_ + added.size();
  if (total > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();  // bases are four bytes
  size_t buckets = std::max<size_t>(1, total * kGroupBuckets / kKeysPerGroup);
  size_t groups_count = (buckets + kGroupBuckets - 1) / kGroupBuckets;
  size_t width = 15 - DroppedBytes(buckets);

  // Each bucket's count, then where it starts: a counting sort. The old
  // keys come in the order of their hashes, and so do their new buckets.
  std::vector<uint32_t> starts(buckets + 1);
  auto bucket_of = [buckets](const Digest& key) { return BucketOf(DigestHash()(key), buckets); };
  ForEachKey([&](const Digest& key) { ++starts[bucket_of(key) + 1]; });
  for (const Digest& key : added) ++starts[bucket_of(key) + 1];
  // Counts of 2, 0 and 3 become starts of 0, 2, 2 and 5.
  for (size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];

  KeyArray<Group> groups(groups_count, Fill::kZeros);
  KeyArray<unsigned char> entries(total * width, Fill::kAnything);
  std::vector<Overflow> overflows;
  size_t overflow_prints = 0;
  for (size_t g = 0; g < groups_count; ++g) {
    Group& group = groups[g];
    size_t first = g * kGroupBuckets;
    // Clamped, so that the buckets the last group lacks come out empty.
    auto start = [&](size_t j) { return starts[std::min(first + j, buckets)]; };
    group.base = start(0);
    size_t keys = start(kGroupBuckets) - group.base;
    if (keys <= kGroupPrints && keys < kCrowded) {
      for (size_t j = 0; j < kGroupBuckets; ++j) group.ends[j] = static_cast<uint8_t>(start(j + 1) - group.base);
      continue;
    }
    Overflow& overflow = overflows.emplace_back(Overflow{.group = g, .prints_from = overflow_prints, .starts = {}});
    overflow_prints += keys - kGroupPrints;
    for (size_t j = 0; j <= kGroupBuckets; ++j) overflow.starts[j] = static_cast<uint32_t>(start(j) - group.base);
    if (keys >= kCrowded) {
      // Other groups end below kCrowded, so this value can only mean that the offsets are in
      // overflow.starts alone.
      group.ends[kGroupBuckets - 1] = kCrowded;
    } else {
      for (size_t j = 0; j < kGroupBuckets; ++j) group.ends[j] = static_cast<uint8_t>(start(j + 1) - group.base);
    }
  }
  std::vector<uint8_t> prints_aside(overflow_prints);

  // Each key placed at its bucket's next place, its fingerprint in its group.
  auto place = [&](const Digest& key) {
    uint64_t hash = DigestHash()(key);
    size_t bucket = BucketOf(hash, buckets);
    // This uses up starts, so the groups' bases and ends must be set before any key is placed.
    size_t at = starts[bucket]++;
    Store(entries.data() + at * width, EntryOf(key, width), width);
    size_t group_index = bucket / kGroupBuckets;
    Group& group = groups[group_index];
    size_t in_group = at - group.base;
    if (in_group < kGroupPrints) {
      group.prints[in_group] = static_cast<uint8_t>(hash);
    } else {
      auto overflow = std::lower_bound(overflows.begin(), overflows.end(), group_index,
                                       [](const Overflow& o, size_t g) { return o.group < g; });
      prints_aside[overflow->prints_from + in_group - kGroupPrints] = static_cast<uint8_t>(hash);
    }
  };
  ForEachKey(place);
  for (const Digest& key : added) place(key);

  // Replaced only now, because ForEachKey was still reading the old arrays with their old count,
  // buckets and width.
  groups_ = std::move(groups);
  entries_ = std::move(entries);
  overflows_ = std::move(overflows);
  overflow_prints_ = std::move(prints_aside);
  count_ = total;
  buckets_ = buckets;
  width_ = width;
}
