#include "merge/batch.h"

namespace {

// A batch that held a huge record gives its memory back once emitted, so
// that the pool does not keep a huge buffer for every batch it has.
constexpr size_t kKeptArenaBytes = size_t{4} << 20;

}  // namespace

void KeyedBatch::Recycle() {
  start = 0;
  records.Clear();
  // The piece was parsed in the buffer it was read into, now the arena, and
  // the arena's buffer went to `raw` empty: the piece's goes back to be read
  // into, so that a batch holds one buffer, not two.
  std::swap(raw, records.arena);
  raw.Clear();
  keys.clear();
  reverse.clear();
  key_texts.clear();
  strands.Clear();
  status.clear();
  range_records.clear();
  range_starts.clear();
  decided = 0;
  for (auto& failed : range_failure) failed.reset();
  failure.reset();
  format = SequenceFormat::kFasta;
  first_line = 1;
  mate.records.Clear();
  std::swap(mate.raw, mate.records.arena);
  mate.raw.Clear();
  mate.start = 0;
  mate.first_line = 1;
  mate.format = SequenceFormat::kFastq;
  ends_input[0] = ends_input[1] = false;
  header_lines[0].clear();
  header_lines[1].clear();
  if (mate.records.arena.capacity() > kKeptArenaBytes) mate.records.arena = ByteBuffer();
  if (mate.raw.capacity() > kKeptArenaBytes) mate.raw = ByteBuffer();
  if (mate.records.names.capacity() > kKeptArenaBytes) mate.records.names = ByteBuffer();
  if (records.arena.capacity() > kKeptArenaBytes) records.arena = ByteBuffer();
  if (raw.capacity() > kKeptArenaBytes) raw = ByteBuffer();
  if (records.names.capacity() > kKeptArenaBytes) records.names = ByteBuffer();
  if (strands.capacity() > kKeptArenaBytes) strands = ByteBuffer();
}
