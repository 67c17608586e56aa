#include "merge/key_stage.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "hash/md5_lanes.h"

namespace {

// Parses the batch's piece, now at arena[start, start + length), in place
// into its records.
void Parse(KeyedBatch& batch, Headers headers, Qualities qualities, size_t start, size_t length) {
  RecordBatch& records = batch.records;
  if (batch.format == SequenceFormat::kFastq) {
    FastqParser parser(batch.first_line, headers, qualities);
    parser.Feed(records.arena.data() + start, length, records);
    parser.EndInput(records);  // the piece ends before a record or at the input's end
    return;
  }
  FastaParser parser(headers, batch.first_line);
  parser.Feed(records.arena.data() + start, length, records);
  parser.EndInput(records);  // the piece ends before a header or at the input's end
}

// How many bytes of [begin, end) are `byte`. Counted in 16 columns of
// one-byte totals, emptied before they can wrap: the compiler turns that
// into vector compares and adds, some ten times as fast as std::count,
// whose wide total it cannot vectorise as well.
size_t CountByte(const char* begin, const char* end, char byte) {
  constexpr size_t kColumns = 16, kRows = 255;
  size_t total = 0;
  while (static_cast<size_t>(end - begin) >= kColumns * kRows) {
    unsigned char columns[kColumns] = {};
    for (size_t row = 0; row < kRows; ++row, begin += kColumns)
      for (size_t column = 0; column < kColumns; ++column) columns[column] += begin[column] == byte;
    for (unsigned char column : columns) total += column;
  }
  for (; begin < end; ++begin) total += *begin == byte;
  return total;
}

// Room for every record of the piece, taken at once: a batch keeps its
// room for the next one, and a table grown by doubling would hold up to
// twice the records ever needed for the whole run, which with short
// records outweighs their bytes. A record starts at a ">" (FASTA) or takes
// at least four lines (FASTQ), so counting those bounds the records. But a
// ">" may also sit inside a header or a sequence line, and a header alone
// makes no record: where the bound would take more than twice the piece's
// bytes, the table grows as the records come instead.
void ReserveRecords(KeyedBatch& batch, const char* piece, size_t length) {
  const char* end = piece + length;
  size_t bound =
      batch.format == SequenceFormat::kFastq ? CountByte(piece, end, '\n') / 4 + 1 : CountByte(piece, end, '>');
  if (bound * sizeof(RecordBatch::Record) <= 2 * length) batch.records.records.reserve(bound);
}

bool Short(std::string_view text) { return text.size() <= kMd5LaneMaxLength; }

// Sets every record's key and strand. The short texts are hashed together
// in lanes; with `revcomp` what they hash is their chosen strand, written to
// batch.strands first. A long text keeps CanonicalKey, which never copies it
// whole.
void KeyRecords(KeyedBatch& batch, bool revcomp) {
  const RecordBatch& records = batch.records;
  size_t count = records.records.size();
  batch.keys.resize(count);
  batch.reverse.assign(count, false);
  batch.key_texts.resize(count);
  if (!revcomp) {
    for (size_t i = 0; i < count; ++i) batch.key_texts[i] = records.Text(records.records[i]);
    Md5Many(batch.key_texts.data(), count, batch.keys.data());
    return;
  }
  // The room for every short strand is taken at once, so that the views
  // into it stay valid.
  size_t strand_bytes = 0;
  for (const RecordBatch::Record& record : records.records)
    if (Short(records.Text(record))) strand_bytes += record.text_length;
  batch.strands.Clear();
  batch.strands.Reserve(strand_bytes);
  char* strand = batch.strands.data();
  for (size_t i = 0; i < count; ++i) {
    std::string_view text = records.Text(records.records[i]);
    if (!Short(text)) {
      batch.key_texts[i] = {};  // its key follows below
      continue;
    }
    bool forward = ForwardIsSmaller(text);
    batch.reverse[i] = !forward;
    WriteStrand(text, forward, strand);
    batch.key_texts[i] = {strand, text.size()};
    strand += text.size();
  }
  Md5Many(batch.key_texts.data(), count, batch.keys.data());
  for (size_t i = 0; i < count; ++i) {
    std::string_view text = records.Text(records.records[i]);
    if (Short(text)) continue;
    bool reverse;
    batch.keys[i] = CanonicalKey(text, &reverse);
    batch.reverse[i] = reverse;
  }
}

// A piece of FASTA (it starts at a header, where a refused input's piece
// does not) whose records would be written as FASTQ.
bool FastaForFastq(const KeyedBatch& batch, const MergeOptions& options, InputRole role) {
  return role == InputRole::kMerged && options.output_format == SequenceFormat::kFastq &&
         batch.format == SequenceFormat::kFasta && batch.Piece().starts_with('>');
}

}  // namespace

void ParseAndKey(KeyedBatch& batch, const MergeOptions& options, std::string_view label, InputRole role) {
  RecordBatch& records = batch.records;
  if (FastaForFastq(batch, options, role)) {
    records.Clear();
    batch.keys.clear();
    batch.reverse.clear();
    try {
      Fail(msg::kFastaForFastq, label, msg::kWhyFastaForFastq);
    } catch (const VemoFailure& failure) {
      batch.failure = failure;
    }
    return;
  }
  bool keep_qualities = role == InputRole::kMerged && options.output_format == SequenceFormat::kFastq;
  try {
    records.Clear();
    size_t start = batch.start, length = batch.Piece().size();
    std::swap(records.arena, batch.raw);
    batch.start = 0;
    records.arena.Resize(0);
    ReserveRecords(batch, records.arena.data() + start, length);
    try {
      Parse(batch, options.full_header ? Headers::kWholeLine : Headers::kNameOnly,
            keep_qualities ? Qualities::kKeep : Qualities::kDrop, start, length);
    } catch (const MalformedFastq& malformed) {
      batch.failure = MalformedFastqFailure(label, malformed);
    } catch (const NotAHeader& refused) {
      batch.failure = NotAHeaderFailure(label, refused);
    }
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
  try {
    KeyRecords(batch, options.revcomp);
  } catch (const std::bad_alloc&) {
    // Records without keys cannot be decided: the run ends before them.
    records.records.clear();
    batch.keys.clear();
    batch.reverse.clear();
    if (!batch.failure) batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
}
