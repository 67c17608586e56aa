#include "merge/splitter.h"

#include <cstring>
#include <new>
#include <vector>

#include "fasta/fastq_parser.h"

namespace {

// The offset of the last header line that starts in raw[from, end), or
// `last` if none does. Offset 0 is where the piece starts, never a cut.
size_t LastHeaderStart(const ByteBuffer& raw, size_t from, size_t last) {
  const char* bytes = raw.data();
  for (size_t at = from > 0 ? from : 1; at < raw.size();) {
    const void* mark = std::memchr(bytes + at, '>', raw.size() - at);
    if (mark == nullptr) break;
    at = static_cast<const char*>(mark) - bytes;
    if (bytes[at - 1] == '\n') last = at;
    ++at;
  }
  return last;
}

// Where the current input may be cut: after its FASTA header lines are
// found in the batch's bytes, or its FASTQ records by following them.
struct Cuts {
  size_t input = SIZE_MAX;
  SequenceFormat format = SequenceFormat::kFasta;
  FastqBoundaries fastq;
  std::vector<FastqStart> starts;
  uint64_t base = 0;        // the input's offset of the batch's first byte
  size_t last = 0;          // the batch's offset of the last record start in it, 0 if none
  uint64_t last_line = 1;   // that record's line, for FASTQ
  uint64_t first_line = 1;  // the line of the batch's first byte, for FASTQ

  void StartInput(size_t index, const ByteBuffer& first_bytes) {
    input = index;
    format = SniffFormat(std::string_view(first_bytes.data(), first_bytes.size()));
    fastq = FastqBoundaries();
    base = 0;
    last = 0;
    last_line = first_line = 1;
  }
  // After `length` more bytes were appended to `raw`, at `from`.
  void Scan(const ByteBuffer& raw, size_t from, size_t length) {
    if (format == SequenceFormat::kFasta) {
      last = LastHeaderStart(raw, from, last);
      return;
    }
    starts.clear();
    fastq.Feed(raw.data() + from, length, starts);
    for (const FastqStart& start : starts) {
      if (start.offset <= base) continue;  // the batch's own start is never a cut
      last = start.offset - base;
      last_line = start.line;
    }
  }
  // The batch was cut at `cut`: the next starts there.
  void CutAt(size_t cut) {
    base += cut;
    first_line = last_line;
    last = 0;
  }
};

// Hands `filled` on with raw[0, cut) and returns the next batch, which
// starts with the rest; null once the run has stopped.
KeyedBatch* CutAt(BatchPipeline& pipeline, KeyedBatch* filled, size_t cut) {
  KeyedBatch* next = pipeline.Acquire();
  if (next == nullptr) return nullptr;
  next->raw.Append(filled->raw.data() + cut, filled->raw.size() - cut);
  next->input = filled->input;
  filled->raw.Truncate(cut);
  pipeline.Submit(filled);
  return next;
}

}  // namespace

void SplitInputs(InputReader& reader, BatchPipeline& pipeline, MergeObserver* observer, size_t batch_bytes) {
  KeyedBatch* batch = pipeline.Acquire();
  if (batch == nullptr) return;
  Cuts cuts;
  while (InputBlock* block = reader.Next()) {
    if (observer != nullptr) observer->Read(block->input, block->bytes.size(), block->position, block->size);
    batch->input = block->input;
    bool end = false;
    switch (block->kind) {
      case InputBlock::Kind::kBytes:
        try {
          if (block->input != cuts.input) cuts.StartInput(block->input, block->bytes);
          size_t from = batch->raw.size();
          batch->raw.Append(block->bytes.data(), block->bytes.size());
          cuts.Scan(batch->raw, from, block->bytes.size());
        } catch (const std::bad_alloc&) {
          batch->failure = MemoryFailure("Vemo");
        }
        break;
      case InputBlock::Kind::kEnd:
        end = true;
        break;
      case InputBlock::Kind::kFailure:
        batch->failure = block->failure;
        break;
    }
    reader.Release(block);
    batch->format = cuts.format;
    batch->first_line = cuts.first_line;
    if (batch->failure) {
      batch->raw.Truncate(cuts.last);
      break;
    }
    // A malformed FASTQ input is not read further: the parser of this piece
    // reports where.
    bool malformed = cuts.format == SequenceFormat::kFastq && cuts.fastq.Malformed();
    if (malformed) break;
    // A record larger than a batch makes a batch of its own.
    if (end || (batch->raw.size() >= batch_bytes && cuts.last > 0)) {
      size_t cut = end ? batch->raw.size() : cuts.last;
      batch = CutAt(pipeline, batch, cut);
      if (batch == nullptr) return;
      cuts.CutAt(cut);
      if (end) cuts.input = SIZE_MAX;  // the next input starts afresh
    }
  }
  pipeline.Submit(batch);
}
