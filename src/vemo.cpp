#include "vemo.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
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

// Refuses a table that is the output by another name: both would write the
// same file. Called with the output open, so it exists if it is a regular file.
void CheckTableIsNotOutput(const std::string& output, const std::string& table) {
  struct stat out, tab;
  if (::stat(output.c_str(), &out) == 0 && S_ISREG(out.st_mode) && ::stat(table.c_str(), &tab) == 0 &&
      SameFile(out, tab))
    Fail(msg::kOutputTwice, table);
}

// Parses a batch's piece of input in place and computes the key of each of
// its records. Runs on any thread; memory that runs out ends the run after
// the records parsed before.
void ParseAndKey(KeyedBatch& batch, int revcomp) {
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

  // The fate of each record, decided in input order.
  enum Status : uint8_t { kOtherShard, kKnownFile, kKept, kDuplicate, kKnown };

  void Decide(KeyedBatch& batch) {
    bool known_file = batch.input < sources_.known;
    size_t count = batch.records.records.size();
    batch.status.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const Digest& key = batch.keys[i];
      Status status;
      if (!shard_.Holds(key)) {
        status = kOtherShard;
      } else if (known_file) {
        DejaVuAdd(known_, key);
        status = kKnownFile;
      } else if (!known_.empty() && IsDejaVu(known_, key) == 1) {
        status = kKnown;
      } else {
        status = DejaVuAdd(seen_, key) == 1 ? kKept : kDuplicate;
      }
      batch.status[i] = status;
      batch.decided = i + 1;
    }
  }

  void Emit(const KeyedBatch& batch) {
    if (batch.input < sources_.known) return;  // nothing of known files is written
    if (!past_known_) {
      names_.Forget();  // the known files' names do not carry over
      past_known_ = true;
    }
    const RecordBatch& records = batch.records;
    size_t written = 0, dropped = 0;
    for (size_t i = 0; i < batch.decided; ++i) {
      const RecordBatch::Record& record = records.records[i];
      auto status = static_cast<Status>(batch.status[i]);
      if (status == kOtherShard) continue;
      std::string_view name = names_.NameOf(records, record);
      if (status == kKept) {
        WriteRecord(name, records.Text(record));
        ++written;
      } else {
        ++dropped;
      }
      if (table_) WriteTableLine(batch, record, name, batch.keys[i], batch.reverse[i], status);
    }
    names_.Pass(records);
    progress_.Count(batch.decided, written, dropped);
    if (batch.failure) {
      // A write that failed before this point is reported first.
      out_.Sync();
      if (table_) table_->Sync();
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

  void WriteTableLine(const KeyedBatch& batch, const RecordBatch::Record& record, std::string_view name,
                      const Digest& key, bool reverse, Status status) {
    static constexpr const char* kWords[] = {"", "", "kept", "duplicate", "known"};
    BufferedWriter& table = *table_;
    table.Append(sources_.labels[batch.input]);
    table.Push('\t');
    table.Append(name);
    table.Push('\t');
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, record.text_length);
    table.Append(std::string_view(digits, result.ptr - digits));
    table.Push('\t');
    table.Append(DigestText(key));
    table.Push('\t');
    table.Append(kWords[status]);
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
  NameCarrier names_;
  bool past_known_ = false;
  SeenSet seen_;
  SeenSet known_;  // keys of the known inputs, apart so their records can be told apart
};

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

// Hands the batch on with raw[0, cut) and returns the next batch, which
// starts with the rest.
KeyedBatch& CutAt(BatchPipeline& pipeline, KeyedBatch& filled, size_t cut) {
  KeyedBatch& next = pipeline.Acquire();
  next.raw.Clear();
  next.raw.Append(filled.raw.data() + cut, filled.raw.size() - cut);
  next.input = filled.input;
  filled.raw.Truncate(cut);
  pipeline.Submit(filled);
  return next;
}

// Cuts every input into pieces at header lines, each piece a batch, so that
// workers can parse them apart. A failure of an input goes into the batch
// being filled, after its complete records: what follows the last header
// may be a record cut short, and is dropped.
void SplitInputs(InputReader& reader, BatchPipeline& pipeline, Progress& progress, size_t batch_bytes) {
  KeyedBatch* batch = &pipeline.Acquire();
  size_t last_header = 0;
  while (InputBlock* block = reader.Next()) {
    progress.Read(block->input, block->bytes.size(), block->position, block->size);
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
      batch = &CutAt(pipeline, *batch, end ? batch->raw.size() : last_header);
      last_header = 0;  // the rest starts at the last header: none beyond it
    }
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
        options.threads, [revcomp](KeyedBatch& batch) { ParseAndKey(batch, revcomp); },
        [&writer](KeyedBatch& batch) { writer.Decide(batch); },
        [&writer](KeyedBatch& batch) { writer.Emit(batch); });
    InputReader reader(sources.count, sources.open, threaded);
    try {
      SplitInputs(reader, pipeline, progress, options.batch_bytes);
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
    if (output == options.clusters) Fail(msg::kOutputTwice, options.clusters);  // before emptying it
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
