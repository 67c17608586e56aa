#include "vemo.h"

#include <sys/stat.h>

#include <charconv>
#include <new>
#include <optional>

#include "background_sink.h"
#include "buffered_writer.h"
#include "failure.h"
#include "fasta_parser.h"
#include "general.h"
#include "pipeline.h"
#include "progress.h"

namespace {

// A batch is handed on once it holds this much and at least one record; a
// record larger than this makes a batch of its own.
constexpr size_t kBatchBytes = size_t{1} << 20;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output that is the same regular file as an input: opening it
// would empty the input before it is read. Devices, pipes and terminals are
// not compared (/dev/stdout may well be the same tty as an input).
void CheckOutputIsNoInput(const std::vector<std::string>& inputs, const std::string& output) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && SameFile(in, out)) Fail(msg::kOutputIsInput, output);
  }
}

// Refuses a table that is the output: both would write the same file.
// Called with the output open, so it exists if it is a regular file.
void CheckTableIsNotOutput(const std::string& output, const std::string& table) {
  struct stat out, tab;
  if (output == table ||
      (::stat(output.c_str(), &out) == 0 && S_ISREG(out.st_mode) && ::stat(table.c_str(), &tab) == 0 &&
       SameFile(out, tab)))
    Fail(msg::kOutputTwice, table);
}

void ComputeKeys(KeyedBatch& batch, int revcomp) {
  const RecordBatch& records = batch.records;
  size_t count = records.records.size();
  batch.keys.resize(count);
  batch.reverse.resize(count);
  for (size_t i = 0; i < count; ++i) {
    bool reverse;
    batch.keys[i] = RecordKey(records.Text(records.records[i]), revcomp, &reverse);
    batch.reverse[i] = reverse;
  }
}

// The in-order part of the merge: the sets of keys, the output and the table.
class MergeWriter {
 public:
  MergeWriter(const MergeSources& sources, ByteSink& out, ByteSink* table, int revcomp, Shard shard,
              Progress& progress)
      : sources_(sources), out_(out), revcomp_(revcomp), shard_(shard), progress_(progress) {
    if (table != nullptr) {
      table_.emplace(*table);
      table_->Append(revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n");
    }
  }

  void Consume(const KeyedBatch& batch) {
    bool known = batch.input < sources_.known;
    const RecordBatch& records = batch.records;
    size_t written = 0, dropped = 0;
    for (size_t i = 0; i < records.records.size(); ++i) {
      const Digest& key = batch.keys[i];
      if (!shard_.Holds(key)) continue;
      if (known) {
        DejaVuAdd(known_, key);
        continue;
      }
      const RecordBatch::Record& record = records.records[i];
      const char* status = "known";
      if (known_.empty() || IsDejaVu(known_, key) == 0) {
        bool added = DejaVuAdd(seen_, key) == 1;
        if (added) WriteRecord(records.Name(record), records.Text(record));
        status = added ? "kept" : "duplicate";
        written += added ? 1 : 0;
      }
      dropped += status[0] != 'k' || status[1] == 'n' ? 1 : 0;  // "duplicate", "known"
      if (table_) WriteTableLine(batch, record, key, batch.reverse[i], status);
    }
    if (!known) progress_.Count(records.records.size(), written, dropped);
    if (batch.failure) {
      // A write that failed before this point is reported first.
      out_.Sync();
      if (table_) table_->Sync();
      throw *batch.failure;
    }
  }

  void Close() {
    out_.Close();
    if (table_) table_->Close();
  }

 private:
  void WriteRecord(std::string_view name, std::string_view text) {
    out_.Push('>');
    out_.Append(name);
    out_.Push('\n');
    out_.Append(text);
    out_.Push('\n');
    out_.EndUnit();
  }

  void WriteTableLine(const KeyedBatch& batch, const RecordBatch::Record& record, const Digest& key,
                      bool reverse, const char* status) {
    BufferedWriter& table = *table_;
    table.Append(sources_.labels[batch.input]);
    table.Push('\t');
    table.Append(batch.records.Name(record));
    table.Push('\t');
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, record.text_length);
    table.Append(std::string_view(digits, result.ptr - digits));
    table.Push('\t');
    table.Append(DigestText(key));
    table.Push('\t');
    table.Append(status);
    if (revcomp_) {
      table.Push('\t');
      table.Push(reverse ? '-' : '+');
    }
    table.Push('\n');
    table.EndUnit();
  }

  const MergeSources& sources_;
  BufferedWriter out_;
  std::optional<BufferedWriter> table_;
  int revcomp_;
  Shard shard_;
  Progress& progress_;
  SeenSet seen_;
  SeenSet known_;  // keys of the known inputs, apart so their records can be told apart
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
// being filled, so it is reported after the records read before it. The
// inputs from `first_named` on start with no name from the known ones.
void ParseInputs(InputReader& reader, BatchPipeline& pipeline, size_t first_named, Progress& progress) {
  FastaParser parser;
  KeyedBatch* batch = &pipeline.Acquire();
  while (InputBlock* block = reader.Next()) {
    progress.Read(block->input, block->bytes.size(), block->position, block->size);
    if (block->input == first_named && batch->input < first_named) parser = FastaParser();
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

bool Shard::Holds(const Digest& key) const {
  if (count == 1) return true;
  uint64_t head = 0;
  for (int i = 7; i >= 0; --i) head = head << 8 | key.bytes[i];
  return head % count + 1 == index;
}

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

void MergeStreams(const MergeSources& sources, ByteSink& out, ByteSink* clusters, int revcomp,
                  const VemoOptions& options) {
  bool threaded = options.threads > 1;
  std::optional<BackgroundSink> background_out, background_table;
  if (threaded) background_out.emplace(out);
  if (threaded && clusters != nullptr) background_table.emplace(*clusters);
  Progress progress(options.progress, sources.labels, sources.known);
  MergeWriter writer(sources, background_out ? *background_out : out,
                     background_table ? &*background_table : clusters, revcomp, options.shard, progress);
  {
    BatchPipeline pipeline(
        options.threads, [revcomp](KeyedBatch& batch) { ComputeKeys(batch, revcomp); },
        [&writer](KeyedBatch& batch) { writer.Consume(batch); });
    InputReader reader(sources.count, sources.open, threaded);
    try {
      ParseInputs(reader, pipeline, sources.known, progress);
    } catch (const PipelineStopped&) {
    }
    pipeline.Finish();
  }
  writer.Close();
  progress.Summarize();
}

void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, int revcomp,
                  const VemoOptions& options) {
  MergeSources sources{count, 0, open, std::vector<std::string>(count)};
  MergeStreams(sources, out, nullptr, revcomp, options);
}

void Vemo(const std::vector<std::string>& inputs, int revcomp, const std::string& output,
          const VemoOptions& options) {
  std::vector<std::string> paths = options.known;
  paths.insert(paths.end(), inputs.begin(), inputs.end());
  CheckOutputIsNoInput(paths, output);
  if (!options.clusters.empty()) {
    CheckOutputIsNoInput(paths, options.clusters);
    if (output == options.clusters) Fail(msg::kOutputTwice, options.clusters);
  }
  std::unique_ptr<OutputStream> out = GetStreamOut(output);
  std::unique_ptr<OutputStream> table;
  if (!options.clusters.empty()) {
    CheckTableIsNotOutput(output, options.clusters);
    table = GetStreamOut(options.clusters);
  }
  MergeSources sources{paths.size(), options.known.size(),
                       [&paths](size_t index) -> std::unique_ptr<ByteSource> { return GetStreamIn(paths[index]); },
                       paths};
  MergeStreams(sources, *out, table.get(), revcomp, options);
}
