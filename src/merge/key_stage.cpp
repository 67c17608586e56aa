#include "merge/key_stage.h"

#include <new>
#include <utility>

void ParseAndKey(KeyedBatch& batch, bool revcomp) {
  RecordBatch& records = batch.records;
  try {
    records.Clear();
    std::swap(records.arena, batch.raw);
    size_t length = records.arena.size();
    records.arena.Resize(0);
    FastaParser parser;
    parser.Feed(records.arena.data(), length, records);
    parser.EndInput(records);  // the piece ends before a header or at the input's end
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure("Vemo");
  }
  size_t count = records.records.size();
  try {
    batch.keys.resize(count);
    batch.reverse.resize(count);
  } catch (const std::bad_alloc&) {
    // Records without keys cannot be decided: the run ends before them.
    records.records.clear();
    if (!batch.failure) batch.failure = MemoryFailure("Vemo");
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    bool reverse;
    batch.keys[i] = RecordKey(records.Text(records.records[i]), revcomp, &reverse);
    batch.reverse[i] = reverse;
  }
}
