#include "merge/key_decider.h"

#include <cstring>

size_t KeyRangeOf(const Digest& key, size_t count) {
  if (count == 1) return 0;
  // Bytes 12 and 13, scaled to the count by a multiply: every key range's
  // thread runs this for every key, and a division would cost more than
  // the rest of the test. No table or hash of a set reads these bytes.
  uint16_t bits;
  std::memcpy(&bits, key.bytes.data() + 12, sizeof bits);
  return (size_t{bits} * count) >> 16;
}

void KeyDecider::PrefetchFor(const Digest& key, bool known_file, Loads loads) const {
  if (!shard_.Holds(key)) return;
  auto prefetch = [&key, loads](const KeySet& set) {
    loads == Loads::kHalfway ? set.PrefetchPacked(key) : set.Prefetch(key);
  };
  if (known_file || !known_.Empty()) prefetch(known_);
  if (!known_file) prefetch(seen_);
}

void KeyDecider::Decide(KeyedBatch& batch, size_t& decided) {
  bool known_file = batch.input < known_inputs_;
  const std::vector<Digest>& keys = batch.keys;
  size_t count = keys.size();
  // The lookups do not depend on each other, but on a set larger than the
  // caches each one waits on memory: so the range's keys are found
  // kKeysAhead keys ahead of the one decided, their tables prefetched, and
  // their indexes kept in a ring until their turn. A packed key's bucket is
  // prefetched halfway, once where it starts has arrived.
  size_t ahead[kKeysAhead];
  size_t found = 0, taken = 0, next = 0;
  auto find_next = [&] {
    while (next < count && !range_.Holds(keys[next])) ++next;
    if (next == count) return;
    PrefetchFor(keys[next], known_file, Loads::kOnFinding);
    ahead[found++ % kKeysAhead] = next++;
  };
  for (size_t k = 0; k < kKeysAhead; ++k) find_next();
  while (taken < found) {
    size_t i = ahead[taken++ % kKeysAhead];
    decided = i;
    find_next();  // into the slot just read
    if (taken + kKeysAhead / 2 < found)
      PrefetchFor(keys[ahead[(taken + kKeysAhead / 2) % kKeysAhead]], known_file, Loads::kHalfway);
    const Digest& key = keys[i];
    RecordStatus status;
    if (!shard_.Holds(key)) {
      status = RecordStatus::kOtherShard;
    } else if (known_file) {
      known_.Insert(key);
      status = RecordStatus::kKnownFile;
    } else if (!known_.Empty() && known_.Contains(key)) {
      status = RecordStatus::kKnown;
    } else {
      status = seen_.Insert(key) ? RecordStatus::kKept : RecordStatus::kDuplicate;
    }
    batch.status[i] = status;
  }
  decided = count;
}
