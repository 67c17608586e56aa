#include "vemo.h"

#include <sys/stat.h>

#include <new>
#include <optional>

#include "background_sink.h"
#include "failure.h"
#include "fasta_parser.h"
#include "general.h"
#include "input_reader.h"
#include "pipeline.h"

namespace {

// A batch is handed on once it holds this much and at least one record; a
// record larger than this makes a batch of its own.
constexpr size_t kBatchBytes = size_t{1} << 20;
constexpr size_t kOutputBufferBytes = size_t{1} << 20;

// Refuses an output that is the same regular file as an input: opening it
// would empty the input before it is read. Devices, pipes and terminals are
// not compared (/dev/stdout may well be the same tty as an input).
void CheckOutputIsNoInput(const std::vector<std::string>& inputs, const std::string& output) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      Fail(msg::kOutputIsInput, output);
  }
}

void ComputeKeys(KeyedBatch& batch, int revcomp) {
  const RecordBatch& records = batch.records;
  batch.keys.resize(records.records.size());
  for (size_t i = 0; i < records.records.size(); ++i)
    batch.keys[i] = RecordKey(records.Text(records.records[i]), revcomp);
}

// The in-order part of the merge: the set of keys and the output.
class MergeWriter {
 public:
  explicit MergeWriter(ByteSink& sink) : sink_(sink) {}

  void Consume(const KeyedBatch& batch) {
    const RecordBatch& records = batch.records;
    for (size_t i = 0; i < records.records.size(); ++i) {
      if (DejaVuAdd(seen_, batch.keys[i]) == 1)
        WriteRecord(records.Name(records.records[i]), records.Text(records.records[i]));
    }
    if (batch.failure) {
      sink_.Sync();  // a write that failed before this point is reported first
      throw *batch.failure;
    }
  }

  void Close() {
    Flush();
    sink_.Close();
  }

  // A failing run still writes out what it accepted.
  ~MergeWriter() {
    try {
      Flush();
    } catch (...) {
    }
  }

 private:
  void WriteRecord(std::string_view name, std::string_view text) {
    buffer_.Reserve(name.size() + 3 + (text.size() < kOutputBufferBytes ? text.size() : 0));
    buffer_.Push('>');
    buffer_.Append(name);
    buffer_.Push('\n');
    if (text.size() >= kOutputBufferBytes) {
      Flush();
      sink_.Write(text.data(), text.size());  // no copy of a huge text
    } else {
      buffer_.Append(text);
    }
    buffer_.Push('\n');
    if (buffer_.size() >= kOutputBufferBytes) Flush();
  }

  void Flush() {
    if (buffer_.empty()) return;
    ByteBuffer taken = std::move(buffer_);
    buffer_ = ByteBuffer();
    sink_.WriteBuffer(taken);
    buffer_ = std::move(taken);  // the sink's empty buffer, memory reused
  }

  ByteSink& sink_;
  SeenSet seen_;
  ByteBuffer buffer_;
};

// Hands the filled batch on and returns the next one, into which the record
// still under assembly moves.
KeyedBatch& PassOn(BatchPipeline& pipeline, FastaParser& parser, KeyedBatch& filled) {
  KeyedBatch& next = pipeline.Acquire();
  parser.ContinueIn(filled.records, next.records);
  pipeline.Submit(filled);
  return next;
}

// Parses every input into batches. A failure of an input goes into the batch
// being filled, so it is reported after the records read before it.
void ParseInputs(InputReader& reader, BatchPipeline& pipeline) {
  FastaParser parser;
  KeyedBatch* batch = &pipeline.Acquire();
  while (InputBlock* block = reader.Next()) {
    batch->input = block->input;
    try {
      switch (block->kind) {
        case InputBlock::Kind::kBytes:
          parser.Feed(block->bytes.data(), block->bytes.size(), batch->records);
          break;
        case InputBlock::Kind::kEnd:
          parser.EndInput(batch->records);
          break;
        case InputBlock::Kind::kFailure:
          batch->failure = block->failure;
          break;
      }
    } catch (const std::bad_alloc&) {
      batch->failure = MemoryFailure("Vemo");
    }
    bool end = block->kind == InputBlock::Kind::kEnd;
    reader.Release(block);
    if (batch->failure) break;
    // One input per batch, and no batch much larger than kBatchBytes unless
    // a single record is.
    if (end || (batch->records.arena.size() >= kBatchBytes && !batch->records.records.empty()))
      batch = &PassOn(pipeline, parser, *batch);
  }
  pipeline.Submit(*batch);
}

}  // namespace

int IsDejaVu(const SeenSet& set, const DejaVuEntry& key) { return set.contains(key) ? 1 : 0; }

int DejaVuAdd(SeenSet& set, const DejaVuEntry& key) {
  try {
    return set.insert(key).second ? 1 : 0;
  } catch (const std::bad_alloc&) {
    VemoError(1, "DejaVuAdd");
  }
}

int DejaVuAddMd5(SeenSet& set, std::string_view text, int revcomp) {
  return DejaVuAdd(set, RecordKey(text, revcomp));
}

void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, int revcomp,
                  const VemoOptions& options) {
  std::optional<BackgroundSink> background;
  if (options.threads > 1) background.emplace(out);
  MergeWriter writer(background ? static_cast<ByteSink&>(*background) : out);
  {
    BatchPipeline pipeline(
        options.threads, [revcomp](KeyedBatch& batch) { ComputeKeys(batch, revcomp); },
        [&writer](KeyedBatch& batch) { writer.Consume(batch); });
    InputReader reader(count, open, options.threads > 1);
    try {
      ParseInputs(reader, pipeline);
    } catch (const PipelineStopped&) {
    }
    pipeline.Finish();
  }
  writer.Close();
}

void Vemo(const std::vector<std::string>& inputs, int revcomp, const std::string& output,
          const VemoOptions& options) {
  CheckOutputIsNoInput(inputs, output);
  std::unique_ptr<OutputStream> out = GetStreamOut(output);
  MergeStreams(
      inputs.size(), [&inputs](size_t index) -> std::unique_ptr<ByteSource> { return GetStreamIn(inputs[index]); },
      *out, revcomp, options);
}
