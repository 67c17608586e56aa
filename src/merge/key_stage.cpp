#include "merge/key_stage.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Parses the batch's piece, in place, into its records.
void Parse(KeyedBatch& batch, bool keep_headers, size_t length) {
  RecordBatch& records = batch.records;
  if (batch.format == SequenceFormat::kFastq) {
    FastqParser parser(batch.first_line);
    parser.Feed(records.arena.data(), length, records);
    parser.EndInput(records);  // the piece ends before a record or at the input's end
    return;
  }
  FastaParser parser(keep_headers);
  parser.Feed(records.arena.data(), length, records);
  parser.EndInput(records);  // the piece ends before a header or at the input's end
}

}  // namespace

void ParseAndKey(KeyedBatch& batch, bool revcomp, bool keep_headers, std::string_view label) {
  RecordBatch& records = batch.records;
  try {
    records.Clear();
    std::swap(records.arena, batch.raw);
    size_t length = records.arena.size();
    records.arena.Resize(0);
    try {
      Parse(batch, keep_headers, length);
    } catch (const MalformedFastq& malformed) {
      batch.failure = MalformedFastqFailure(label, malformed.line);
    }
    batch.keys.resize(records.records.size());
    batch.reverse.resize(records.records.size());
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure("Vemo");
  }
  // Out of memory, only the records parsed and given room for a key go on.
  size_t count = std::min({records.records.size(), batch.keys.size(), batch.reverse.size()});
  records.records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    bool reverse;
    batch.keys[i] = RecordKey(records.Text(records.records[i]), revcomp, &reverse);
    batch.reverse[i] = reverse;
  }
}
