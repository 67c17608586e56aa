#include "merge/key_decider.h"

#include <cstring>

size_t DeciderPartOf(const Digest& key, size_t parts) {
  if (parts == 1) return 0;
  uint64_t tail;
  std::memcpy(&tail, key.bytes.data() + 8, sizeof tail);
  return static_cast<size_t>(tail % parts);
}

void KeyDecider::Decide(KeyedBatch& batch, size_t& decided) {
  bool known_file = batch.input < known_inputs_;
  size_t count = batch.keys.size();
  for (size_t i = 0; i < count; ++i) {
    decided = i;
    const Digest& key = batch.keys[i];
    if (DeciderPartOf(key, parts_) != part_) continue;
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
