#include "merge/splitter.h"

#include <cstring>
#include <new>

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
  size_t last_header = 0;
  while (InputBlock* block = reader.Next()) {
    if (observer != nullptr) observer->Read(block->input, block->bytes.size(), block->position, block->size);
    batch->input = block->input;
    bool end = false;
    switch (block->kind) {
      case InputBlock::Kind::kBytes:
        try {
          size_t from = batch->raw.size();
          batch->raw.Append(block->bytes.data(), block->bytes.size());
          last_header = LastHeaderStart(batch->raw, from, last_header);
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
    if (batch->failure) {
      batch->raw.Truncate(last_header);
      break;
    }
    // A record larger than a batch makes a batch of its own.
    if (end || (batch->raw.size() >= batch_bytes && last_header > 0)) {
      batch = CutAt(pipeline, batch, end ? batch->raw.size() : last_header);
      if (batch == nullptr) return;
      last_header = 0;  // the rest starts at the last header: none beyond it
    }
  }
  pipeline.Submit(batch);
}
