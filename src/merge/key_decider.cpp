#include "merge/key_decider.h"

void KeyDecider::Decide(KeyedBatch& batch) {
  bool known_file = batch.input < known_inputs_;
  size_t count = batch.records.records.size();
  batch.status.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const Digest& key = batch.keys[i];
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
    batch.decided = i + 1;
  }
}
