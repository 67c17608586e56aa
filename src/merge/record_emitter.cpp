#include "merge/record_emitter.h"

#include <algorithm>
#include <charconv>

#include "base/failure.h"
#include "merge/shard.h"

namespace {

std::string_view StatusWord(RecordStatus status) {
  switch (status) {
    case RecordStatus::kKept:
      return "kept";
    case RecordStatus::kDuplicate:
      return "duplicate";
    case RecordStatus::kKnown:
      return "known";
    case RecordStatus::kOtherShard:
    case RecordStatus::kKnownFile:
      break;
  }
  return "";
}

// Counts a record by what was decided for it; true when it is written.
bool CountStatus(RecordStatus status, RecordCounts& counts) {
  switch (status) {
    case RecordStatus::kKept:
      ++counts.kept;
      return true;
    case RecordStatus::kDuplicate:
      ++counts.duplicate;
      return false;
    case RecordStatus::kKnown:
      ++counts.known;
      return false;
    case RecordStatus::kOtherShard:
    case RecordStatus::kKnownFile:
      return false;
  }
  return false;
}

// Many partitions share the memory that one output's buffer would have.
size_t FlushBytes(size_t outputs) {
  constexpr size_t kShared = size_t{64} << 20;
  return std::clamp(kShared / outputs, size_t{16} << 10, BufferedWriter::kBufferBytes);
}

std::vector<std::unique_ptr<BufferedWriter>> Writers(const std::vector<ByteSink*>& sinks, size_t flush_bytes) {
  std::vector<std::unique_ptr<BufferedWriter>> writers;
  writers.reserve(sinks.size());
  for (ByteSink* sink : sinks) writers.push_back(std::make_unique<BufferedWriter>(*sink, flush_bytes));
  return writers;
}

void AppendNumber(BufferedWriter& out, size_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.Append(std::string_view(digits, result.ptr - digits));
}

bool NeedsEscape(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\'; }

// A table field as one field of one line, whatever bytes a path or name
// holds: tab, newline, carriage return and backslash are written \t, \n, \r
// and \\.
void AppendField(BufferedWriter& table, std::string_view field) {
  if (std::none_of(field.begin(), field.end(), NeedsEscape)) {
    table.Append(field);
    return;
  }
  for (char c : field) {
    if (!NeedsEscape(c)) {
      table.Push(c);
      continue;
    }
    table.Push('\\');
    table.Push(c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\');
  }
}

}  // namespace

RecordEmitter::RecordEmitter(const MergeSources& sources, const MergeSinks& sinks, const MergeOptions& options,
                             MergeObserver* observer)
    : outputs_(Writers(sinks.outputs, FlushBytes(sinks.outputs.size()))),
      tables_(Writers(sinks.tables, FlushBytes(sinks.outputs.size()))),
      labels_(sources.labels),
      known_inputs_(sources.known),
      options_(options),
      observer_(observer) {
  for (auto& table : tables_)
    table->Append(options.revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n");
}

size_t RecordEmitter::PartitionOf(const Digest& key) const {
  return outputs_.size() == 1 ? 0 : ShardOf(key, static_cast<uint32_t>(outputs_.size())) - 1;
}

void RecordEmitter::Emit(const KeyedBatch& batch) {
  if (batch.input < known_inputs_) {
    if (observer_ != nullptr && batch.decided > 0) observer_->Count(batch.input, RecordCounts{.read = batch.decided});
    return;
  }
  if (!past_known_) {
    names_.Forget();  // the known files' names do not carry over
    past_known_ = true;
  }
  const RecordBatch& records = batch.records;
  RecordCounts counts;
  counts.read = batch.decided;
  if (InRuns())
    EmitInRuns(batch, counts);
  else
    EmitEach(batch, counts);
  names_.Pass(records);
  // A batch may be empty (the last, after the end of the last input, even
  // when there is no input): it has nothing to count.
  if (observer_ != nullptr && counts.read > 0) observer_->Count(batch.input, counts);
  if (batch.failure) {
    // A write that failed before this point is reported first.
    for (auto& out : outputs_) out->Sync();
    for (auto& table : tables_) table->Sync();
  }
}

// Each record by its name, header and text, with its table line.
void RecordEmitter::EmitEach(const KeyedBatch& batch, RecordCounts& counts) {
  const RecordBatch& records = batch.records;
  for (size_t i = 0; i < batch.decided; ++i) {
    const RecordBatch::Record& record = records.records[i];
    RecordStatus status = batch.status[i];
    if (status == RecordStatus::kOtherShard) continue;
    if (options_.partitioned && record.inherits_name && !names_.Named())
      Fail(msg::kPartitionedUnnamed, labels_[batch.input]);
    std::string_view name = names_.NameOf(records, record);
    size_t partition = PartitionOf(batch.keys[i]);
    if (CountStatus(status, counts)) {
      name = WrittenName(name);
      WriteRecord(*outputs_[partition], name, names_.HeaderOf(records, record), records.Text(record));
    }
    if (!tables_.empty()) WriteTableLine(*tables_[partition], batch, i, name);
    if (flush_now_) {
      FlushAll();
    } else if (outputs_[partition]->Full() || (!tables_.empty() && tables_[partition]->Full())) {
      // Whole pages only without tables: an output that kept back its last
      // bytes could miss records that a table already lists.
      FlushAll(tables_.empty() ? Flush::kWholePages : Flush::kAll);
    }
  }
}

bool RecordEmitter::InRuns() const {
  return outputs_.size() == 1 && tables_.empty() && !options_.unique_names && !options_.partitioned;
}

// Kept records whose entries lie next to each other in the arena go out in
// one piece: on the protein set at the default threads, writing each record
// field by field kept the emitting thread busy most of the run.
void RecordEmitter::EmitInRuns(const KeyedBatch& batch, RecordCounts& counts) {
  const RecordBatch& records = batch.records;
  BufferedWriter& out = *outputs_[0];
  std::string_view run;
  for (size_t i = 0; i < batch.decided; ++i) {
    if (!CountStatus(batch.status[i], counts)) continue;
    const RecordBatch::Record& record = records.records[i];
    std::string_view entry = records.Entry(record);
    // A run stays under a buffer's size, so that only a huge entry goes out
    // straight from the arena, as a huge text does.
    if (!entry.empty() && !run.empty() && run.data() + run.size() == entry.data() &&
        run.size() + entry.size() < out.FlushBytes()) {
      run = {run.data(), run.size() + entry.size()};
      continue;
    }
    WriteRun(out, run);
    run = entry;
    if (entry.empty()) {
      WriteRecord(out, names_.NameOf(records, record), names_.HeaderOf(records, record), records.Text(record));
      AfterWrite(out);
    }
  }
  WriteRun(out, run);
}

void RecordEmitter::WriteRun(BufferedWriter& out, std::string_view run) {
  if (run.empty()) return;
  out.Append(run);
  AfterWrite(out);
}

void RecordEmitter::AfterWrite(BufferedWriter& out) {
  if (flush_now_) {
    FlushAll();
  } else if (out.Full()) {
    FlushAll(Flush::kWholePages);
  }
}

void RecordEmitter::FlushAll(Flush what) {
  flush_now_ = false;
  auto flush = [what](BufferedWriter& writer) {
    if (what == Flush::kWholePages) {
      writer.FlushPages();
    } else {
      writer.Flush();
    }
  };
  try {
    for (auto& out : outputs_) flush(*out);
    for (auto& table : tables_) flush(*table);
  } catch (const VemoFailure&) {
    write_failed_ = true;
    throw;
  }
}

void RecordEmitter::Close() {
  FlushAll();
  for (auto& out : outputs_) out->Close();
  for (auto& table : tables_) table->Close();
}

void RecordEmitter::WriteOutAccepted() noexcept {
  if (!write_failed_) {
    try {
      FlushAll();
    } catch (...) {
    }
  }
  Discard();
}

void RecordEmitter::Discard() noexcept {
  for (auto& out : outputs_) out->Discard();
  for (auto& table : tables_) table->Discard();
}

std::string_view RecordEmitter::WrittenName(std::string_view name) {
  if (!options_.unique_names || written_names_.Insert(Md5Digest(name))) return name;
  for (size_t n = 2;; ++n) {
    suffixed_.assign(name);
    suffixed_ += '_';
    suffixed_ += std::to_string(n);
    if (written_names_.Insert(Md5Digest(suffixed_))) return suffixed_;
  }
}

void RecordEmitter::WriteRecord(BufferedWriter& out, std::string_view name, std::string_view header,
                                std::string_view text) {
  out.Push('>');
  if (options_.full_header) {
    // The header is blanks, its first word, then the rest; the word is
    // written as `name`, which may carry a suffix.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t word = 0;
    while (word < header.size() && blank(header[word])) ++word;
    size_t rest = word;
    while (rest < header.size() && !blank(header[rest])) ++rest;
    out.Append(header.substr(0, word));
    out.Append(name);
    out.Append(header.substr(rest));
  } else {
    out.Append(name);
  }
  out.Push('\n');
  if (text.size() >= out.FlushBytes()) {
    FlushAll();  // keeps the order of outputs and tables around a text written straight out
    flush_now_ = true;
  }
  out.Append(text);
  out.Push('\n');
}

void RecordEmitter::WriteTableLine(BufferedWriter& table, const KeyedBatch& batch, size_t index,
                                   std::string_view name) {
  const RecordBatch::Record& record = batch.records.records[index];
  AppendField(table, labels_[batch.input]);
  table.Push('\t');
  AppendField(table, name);
  table.Push('\t');
  AppendNumber(table, record.text_length);
  table.Push('\t');
  table.Append(DigestText(batch.keys[index]));
  table.Push('\t');
  table.Append(StatusWord(batch.status[index]));
  if (options_.revcomp) {
    table.Push('\t');
    table.Push(batch.reverse[index] ? '-' : '+');
  }
  table.Push('\n');
}
