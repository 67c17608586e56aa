#include "merge/key_decider.h"

#include <cstring>

size_t DeciderPartOf(const Digest& key, size_t parts) {
  if (parts == 1) return 0;
  // Bytes 12 and 13, scaled to the count by a multiply: every part's
  // threads runs this for every key, and a division would cost more than
  // the rest of the test. No table or hash of a set reads these bytes.
  uint16_t bits;
  std::memcpy(&bits, key.bytes.data() + 12, sizeof bits);
  return (size_t{bits} * parts) >> 16;
}

void KeyDecider::PrefetchFor(const Digest& key, bool known_file) const {
  if (!shard_.Holds(key)) return;
  if (known_file || !known_.Empty()) known_.Prefetch(key);
  if (!known_file) seen_.Prefetch(key);
}

void KeyDecider::Decide(KeyedBatch& batch, size_t& decided) {
  bool known_file = batch.input < known_inputs_;
  const std::vector<Digest>& keys = batch.keys;
  size_t count = keys.size();
  // The lookups do not depend on each other, but on a set larger than the
  // caches each one waits on memory: so the tables are prefetched for the
  // part's key kKeysAhead keys further on.
  size_t ahead = 0;
  auto prefetch_next = [&] {
    while (ahead < count && DeciderPartOf(keys[ahead], parts_) != part_) ++ahead;
    if (ahead < count) PrefetchFor(keys[ahead++], known_file);
  };
  for (size_t k = 0; k < kKeysAhead; ++k) prefetch_next();
  for (size_t i = 0; i < count; ++i) {
    decided = i;
    const Digest& key = keys[i];
    if (DeciderPartOf(key, parts_) != part_) continue;
    prefetch_next();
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
