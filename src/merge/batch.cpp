#include "merge/batch.h"

namespace {

// A batch that held a huge record gives its memory back once emitted.
constexpr size_t kKeptArenaBytes = size_t{64} << 20;

}  // namespace

void KeyedBatch::Recycle() {
  raw.Clear();
  records.Clear();
  keys.clear();
  reverse.clear();
  key_texts.clear();
  strands.Clear();
  status.clear();
  decided = 0;
  for (auto& failed : part_failure) failed.reset();
  failure.reset();
  format = SequenceFormat::kFasta;
  first_line = 1;
  if (records.arena.capacity() > kKeptArenaBytes) records.arena = ByteBuffer();
  if (raw.capacity() > kKeptArenaBytes) raw = ByteBuffer();
  if (strands.capacity() > kKeptArenaBytes) strands = ByteBuffer();
}
