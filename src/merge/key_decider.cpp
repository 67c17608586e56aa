#include "merge/key_decider.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <span>

size_t KeyRangeOf(const Digest& key, size_t count) {
  if (count == 1) return 0;
  // Bytes 12 and 13, scaled to the count by a multiply, cheaper than a
  // division. No table or hash of a set reads these bytes.
  uint16_t bits;
  std::memcpy(&bits, key.bytes.data() + 12, sizeof bits);
  return (size_t{bits} * count) >> 16;
}

void RouteToKeyRanges(KeyedBatch& batch, size_t count) {
  const std::vector<Digest>& keys = batch.keys;
  std::vector<uint32_t>& starts = batch.range_starts;
  std::vector<uint32_t>& records = batch.range_records;
  starts.clear();
  records.clear();
  if (keys.size() > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  records.resize(keys.size());
  starts.assign(count + 1, 0);
  if (count == 1) {
    std::iota(records.begin(), records.end(), 0);
    starts[1] = static_cast<uint32_t>(keys.size());
    return;
  }
  // A counting sort: each range's count, then where it starts, then each
  // record placed at its range's next place, which leaves starts[r] where
  // range r ends until all are shifted up by one.
  for (const Digest& key : keys) ++starts[KeyRangeOf(key, count) + 1];
  for (size_t r = 1; r < count; ++r) starts[r] += starts[r - 1];
  for (size_t i = 0; i < keys.size(); ++i) records[starts[KeyRangeOf(keys[i], count)]++] = static_cast<uint32_t>(i);
  for (size_t r = count; r > 0; --r) starts[r] = starts[r - 1];
  starts[0] = 0;
}

namespace {

// The records RouteToKeyRanges gave key range `range`: none when it could
// not route them.
std::span<const uint32_t> RecordsOf(const KeyedBatch& batch, size_t range) {
  if (range + 1 >= batch.range_starts.size()) return {};
  return std::span<const uint32_t>(batch.range_records)
      .subspan(batch.range_starts[range], batch.range_starts[range + 1] - batch.range_starts[range]);
}

}  // namespace

void KeyDecider::PrefetchFor(KeySet::Place place, bool known_file, Loads loads) const {
  auto prefetch = [place, loads](const KeySet& set) {
    loads == Loads::kHalfway ? set.PrefetchMatches(place) : set.Prefetch(place);
  };
  if (known_file || !known_.Empty()) prefetch(known_);
  if (!known_file) prefetch(seen_);
}

void KeyDecider::Decide(KeyedBatch& batch, size_t& decided) {
  bool known_file = batch.input < known_inputs_;
  const std::vector<Digest>& keys = batch.keys;
  std::span<const uint32_t> mine = RecordsOf(batch, range_.index);
  size_t count = mine.size();
  // The lookups do not depend on each other, but on a set larger than the
  // caches each one waits on memory: so each key's lines are prefetched
  // kKeysAhead keys ahead of its turn, its place kept in a ring until then,
  // and the key itself halfway, once those lines have arrived.
  KeySet::Place ahead[kKeysAhead];
  auto find = [&](size_t k) {
    const Digest& key = keys[mine[k]];
    KeySet::Place place = KeySet::PlaceOf(key);
    if (shard_.Holds(key)) PrefetchFor(place, known_file, Loads::kOnFinding);
    ahead[k % kKeysAhead] = place;
  };
  for (size_t k = 0; k < std::min(count, kKeysAhead); ++k) find(k);
  for (size_t k = 0; k < count; ++k) {
    KeySet::Place place = ahead[k % kKeysAhead];
    if (k + kKeysAhead < count) find(k + kKeysAhead);  // into the slot just read
    if (k + kKeysAhead / 2 < count) PrefetchFor(ahead[(k + kKeysAhead / 2) % kKeysAhead], known_file, Loads::kHalfway);
    size_t i = mine[k];
    decided = i;
    const Digest& key = keys[i];
    RecordStatus status;
    if (!shard_.Holds(key)) {
      status = RecordStatus::kOtherShard;
    } else if (known_file) {
      known_.Insert(key, place);
      status = RecordStatus::kKnownFile;
    } else if (!known_.Empty() && known_.Contains(key, place)) {
      status = RecordStatus::kKnown;
    } else {
      status = seen_.Insert(key, place) ? RecordStatus::kKept : RecordStatus::kDuplicate;
    }
    batch.status[i] = status;
  }
  decided = keys.size();
}
