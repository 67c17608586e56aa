#include "merge/record_emitter.h"

#include <algorithm>
#include <charconv>
#include <optional>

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

// What a record's table line and entry take beyond its label, name, header
// and text, at most.
constexpr size_t kLineBytes = 80;

// The digest of `name` in ASCII lower case, as BLAST compares identifiers;
// `folded` is room for it.
Digest FoldedDigest(std::string_view name, std::string& folded) {
  folded.assign(name);
  for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return Md5Digest(folded);
}

}  // namespace

template <class Write>
void RecordEmitter::Guarded(Write write) {
  try {
    write();
  } catch (const VemoFailure&) {
    write_failed_ = true;
    throw;
  }
}

RecordEmitter::RecordEmitter(const MergeSources& sources, const MergeSinks& written, const MergeSinks& files,
                             const MergeOptions& options, MergeObserver* observer)
    : labels_(sources.labels), known_inputs_(sources.known), options_(options), observer_(observer) {
  size_t flush_bytes = FlushBytes(written.outputs.size());
  auto slots = [flush_bytes](const std::vector<ByteSink*>& through, const std::vector<ByteSink*>& into, bool table) {
    std::vector<Slot> made(through.size());
    for (size_t i = 0; i < made.size(); ++i) {
      made[i].writer = std::make_unique<BufferedWriter>(*through[i], flush_bytes);
      made[i].written = through[i];
      made[i].file = into[i];
      made[i].cuttable = into[i]->CanCut();
      made[i].pair = i;
      made[i].table = table;
    }
    return made;
  };
  outputs_ = slots(written.outputs, files.outputs, false);
  tables_ = slots(written.tables, files.tables, true);
  for (std::vector<Slot>* group : {&outputs_, &tables_}) {
    for (Slot& slot : *group) (slot.cuttable ? cuttable_ : others_).push_back(&slot);
  }
  // In paired mode a table goes with its partition's mate 1 output.
  for (size_t i = 0; i < tables_.size(); ++i) {
    Slot& output = outputs_[i * OutputsPerPartition()];
    if (output.cuttable != tables_[i].cuttable) commit_.push_back(output.cuttable ? &output : &tables_[i]);
  }
  std::string_view header =
      options.revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n";
  for (Slot& table : tables_) table.writer->Append(header);
  kept_.assign(outputs_.size(), 0);
  marks_.resize(outputs_.size());
  for (std::vector<RecordMark>& marks : marks_)
    marks.push_back(RecordMark{.output = 0, .table = tables_.empty() ? 0 : header.size(), .kept = 0});
  if (options.unique_names) {
    written_names_.resize(outputs_.size());
    next_suffix_.resize(outputs_.size());
  }
}

size_t RecordEmitter::PartitionOf(const Digest& key) const {
  size_t partitions = outputs_.size() / OutputsPerPartition();
  return partitions == 1 ? 0 : ShardOf(key, static_cast<uint32_t>(partitions)) - 1;
}

const RecordEmitter::Slot* RecordEmitter::TableCutWith(size_t output) const {
  if (tables_.empty() || output % OutputsPerPartition() != 0) return nullptr;
  return &tables_[output / OutputsPerPartition()];
}

void RecordEmitter::Emit(const KeyedBatch& batch) {
  // In paired mode both mates' files count each pair: each its own reads.
  auto count = [this, &batch](const RecordCounts& counts) {
    observer_->Count(batch.input, counts);
    if (options_.paired) observer_->Count(batch.input + 1, counts);
  };
  if (batch.input < known_inputs_) {
    if (options_.unique_names) NoteKnownNames(batch);
    if (observer_ != nullptr && batch.decided > 0) count(RecordCounts{.read = batch.decided});
    return;
  }
  if (!past_known_) {
    names_.Forget();  // the known files' names do not carry over
    past_known_ = true;
  }
  const RecordBatch& records = batch.records;
  RecordCounts counts;
  counts.read = batch.decided;
  if (options_.paired)
    EmitPairs(batch, counts);
  else if (InRuns())
    EmitInRuns(batch, counts);
  else
    EmitEach(batch, counts);
  names_.Pass(records);
  // A batch may be empty (the last, after the end of the last input, even
  // when there is no input): it has nothing to count.
  if (observer_ != nullptr && counts.read > 0) count(counts);
  if (batch.failure) {
    // A write that failed before this point is reported first.
    Guarded([this] {
      for (std::vector<Slot>* group : {&outputs_, &tables_})
        for (Slot& slot : *group) slot.writer->Sync();
    });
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
      Fail(msg::kPartitionedUnnamed, labels_[batch.input], msg::kWhyPartitionedUnnamed);
    std::string_view name = names_.NameOf(records, record);
    std::string_view header = names_.HeaderOf(records, record), text = records.Text(record),
                     quality = records.Quality(record);
    size_t partition = PartitionOf(batch.keys[i]);
    bool written = CountStatus(status, counts);
    if (written) name = WrittenName(name, partition);
    Slot& out = outputs_[partition];
    Slot* table = tables_.empty() ? nullptr : &tables_[partition];
    // A record whose bytes go straight out, past the buffers, starts after
    // a mark, and its bytes go first to the file that can be cut back.
    size_t bytes = labels_[batch.input].size() + name.size() +
                   (written ? header.size() + text.size() + quality.size() : 0) + kLineBytes;
    bool straight = bytes >= out.writer->FlushBytes();
    if (straight) FlushAll();
    auto line = [&] {
      if (table != nullptr) WriteTableLine(*table->writer, batch, i, name);
    };
    auto entry = [&] {
      if (written) WriteRecord(partition, name, header, text, quality);
    };
    Guarded([&] {
      if (straight && table != nullptr && out.cuttable && !table->cuttable) {
        entry();
        FlushCuttable();
        line();
      } else {
        line();
        if (straight) FlushCuttable();
        entry();
      }
    });
    if (straight || flush_now_) {
      FlushAll();
    } else if (out.writer->Full() || (table != nullptr && table->writer->Full())) {
      // Whole pages only without tables: an output that kept back its last
      // bytes could miss records that a table already lists.
      FlushAll(tables_.empty() ? Upto::kWholePages : Upto::kAll);
    }
  }
}

bool RecordEmitter::InRuns() const {
  return outputs_.size() == 1 && tables_.empty() && !options_.unique_names && !options_.partitioned;
}

namespace {

// A mate's name without its trailing "/1" or "/2", and that mark.
struct MateName {
  std::string_view base;
  std::string_view mark;
};
MateName SplitMateName(std::string_view name, char mate) {
  if (name.size() >= 2 && name[name.size() - 2] == '/' && name.back() == mate)
    return {name.substr(0, name.size() - 2), name.substr(name.size() - 2)};
  return {name, {}};
}

}  // namespace

// Each pair: mate 1 to its partition's first output, mate 2 to its second,
// one table line naming mate 1. With unique names the suffix is decided on
// mate 1's name without its "/1" and goes before each mate's mark.
void RecordEmitter::EmitPairs(const KeyedBatch& batch, RecordCounts& counts) {
  const RecordBatch& ones = batch.records;
  const RecordBatch& twos = batch.mate.records;
  std::string named[2];
  for (size_t i = 0; i < batch.decided; ++i) {
    const RecordBatch::Record& one = ones.records[i];
    const RecordBatch::Record& two = twos.records[i];
    RecordStatus status = batch.status[i];
    if (status == RecordStatus::kOtherShard) continue;
    std::string_view name = names_.NameOf(ones, one);
    size_t partition = PartitionOf(batch.keys[i]);
    bool written = CountStatus(status, counts);
    named[0].assign(name);
    named[1].assign(twos.OwnName(two));
    if (written && options_.unique_names) {
      MateName parts[2] = {SplitMateName(named[0], '1'), SplitMateName(named[1], '2')};
      std::string base(parts[0].base);
      std::string taken(WrittenName(base, partition));
      if (taken != base) {
        std::string suffix = taken.substr(base.size());
        for (size_t m = 0; m < 2; ++m) named[m] = std::string(parts[m].base) + suffix + std::string(parts[m].mark);
      }
    }
    Slot& out = outputs_[2 * partition];
    Slot* table = tables_.empty() ? nullptr : &tables_[partition];
    size_t bytes = labels_[batch.input].size() + named[0].size() + named[1].size() + kLineBytes;
    if (written)
      bytes += 2 * (one.text_length + two.text_length) + ones.OwnHeader(one).size() + twos.OwnHeader(two).size();
    bool straight = bytes >= out.writer->FlushBytes();
    if (straight) FlushAll();
    Guarded([&] {
      if (table != nullptr) WriteTableLine(*table->writer, batch, i, named[0]);
      if (!written) return;
      WriteRecord(2 * partition, named[0], names_.HeaderOf(ones, one), ones.Text(one), ones.Quality(one));
      WriteRecord(2 * partition + 1, named[1], twos.OwnHeader(two), twos.Text(two), twos.Quality(two));
    });
    bool full =
        out.writer->Full() || outputs_[2 * partition + 1].writer->Full() || (table != nullptr && table->writer->Full());
    if (straight || flush_now_) {
      FlushAll();
    } else if (full) {
      FlushAll(tables_.empty() ? Upto::kWholePages : Upto::kAll);
    }
  }
}

// Kept records whose entries lie next to each other in the arena go out in
// one piece: on the protein set at the default threads, writing each record
// field by field kept the emitting thread busy most of the run.
void RecordEmitter::EmitInRuns(const KeyedBatch& batch, RecordCounts& counts) {
  const RecordBatch& records = batch.records;
  BufferedWriter& out = *outputs_[0].writer;
  std::string_view run;
  size_t run_records = 0;
  for (size_t i = 0; i < batch.decided; ++i) {
    if (!CountStatus(batch.status[i], counts)) continue;
    const RecordBatch::Record& record = records.records[i];
    std::string_view entry = records.Entry(record);
    // A run stays under a buffer's size, so that only a huge entry goes out
    // straight from the arena, as a huge text does.
    if (!entry.empty() && !run.empty() && run.data() + run.size() == entry.data() &&
        run.size() + entry.size() < out.FlushBytes()) {
      run = {run.data(), run.size() + entry.size()};
      ++run_records;
      continue;
    }
    WriteRun(out, run, run_records);
    run = entry;
    run_records = entry.empty() ? 0 : 1;
    if (entry.empty()) {
      std::string_view name = names_.NameOf(records, record), text = records.Text(record),
                       quality = records.Quality(record);
      std::string_view header = names_.HeaderOf(records, record);
      if (name.size() + header.size() + text.size() + quality.size() + kLineBytes >= out.FlushBytes()) {
        FlushAll();
        flush_now_ = true;
      }
      Guarded([&] { WriteRecord(0, name, header, text, quality); });
      AfterWrite(out);
    }
  }
  WriteRun(out, run, run_records);
}

void RecordEmitter::WriteRun(BufferedWriter& out, std::string_view run, size_t records) {
  if (run.empty()) return;
  Guarded([&out, run] { out.Append(run); });
  kept_[0] += records;
  AfterWrite(out);
}

void RecordEmitter::AfterWrite(BufferedWriter& out) {
  if (flush_now_) {
    FlushAll();
  } else if (out.Full()) {
    FlushAll(Upto::kWholePages);
  }
}

void RecordEmitter::NoteMarks() {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    RecordMark mark{.output = outputs_[i].writer->Appended(),
                    .table = tables_.empty() ? 0 : tables_[i / OutputsPerPartition()].writer->Appended(),
                    .kept = kept_[i]};
    const RecordMark& last = marks_[i].back();
    if (mark.output != last.output || mark.table != last.table) marks_[i].push_back(mark);
  }
}

// Once a write has failed, the files that can be cut back are still
// written, each as far as it can be: so each gets every record whose bytes
// reached the file that failed, however far the run got beyond it. The
// others get nothing more, and no more marks are needed.
void RecordEmitter::FlushAll(Upto what) {
  flush_now_ = false;
  if (!write_failed_) NoteMarks();
  bool failed_before = write_failed_;
  std::optional<VemoFailure> failure;
  auto write = [&](auto step) {
    try {
      step();
    } catch (const VemoFailure& thrown) {
      if (!write_failed_) failure = thrown;
      write_failed_ = true;
    }
  };
  auto flush = [what](Slot* slot) {
    if (what == Upto::kWholePages) {
      slot->writer->FlushPages();
    } else {
      slot->writer->Flush();
    }
  };
  for (Slot* slot : cuttable_) write([&] { flush(slot); });
  for (Slot* slot : commit_) write([slot] { slot->written->Commit(); });
  for (Slot* slot : others_) {
    if (write_failed_) {
      slot->writer->Discard();
    } else {
      write([&] { flush(slot); });
    }
  }
  if (failure && !failed_before) throw *failure;
}

void RecordEmitter::FlushCuttable() {
  Guarded([this] {
    for (Slot* slot : cuttable_) slot->writer->Flush();
    for (Slot* slot : commit_) slot->written->Commit();
  });
}

void RecordEmitter::Flush() { FlushAll(); }

void RecordEmitter::Discard() noexcept {
  for (std::vector<Slot>* group : {&outputs_, &tables_})
    for (Slot& slot : *group) slot.writer->Discard();
}

void RecordEmitter::CloseFiles() {
  for (Slot* slot : cuttable_) slot->file->Commit();
  for (Slot* slot : others_) slot->file->Close();
  for (Slot* slot : cuttable_) slot->file->Close();
}

void RecordEmitter::CutBack() noexcept {
  Discard();
  // In the order they are written: a file system that two of them share
  // fills the same way whatever the thread count.
  std::vector<uint64_t> outputs_held(outputs_.size()), tables_held(tables_.size());
  for (const std::vector<Slot*>* group : {&cuttable_, &others_}) {
    for (const Slot* slot : *group) {
      // An output that cannot be cut and has no table to match is left to
      // finish as it is: how much it holds matters to nothing.
      if (!slot->cuttable && tables_.empty()) continue;
      uint64_t held = std::min(slot->file->Salvage(), slot->writer->Handed());
      (slot->table ? tables_held : outputs_held)[slot->pair] = held;
    }
  }
  auto written = [&](size_t i) {
    return WrittenPair{.output = outputs_[i].file,
                       .table = TableCutWith(i) == nullptr ? nullptr : TableCutWith(i)->file,
                       .output_held = outputs_held[i],
                       .table_held = TableCutWith(i) == nullptr ? 0 : tables_held[i / OutputsPerPartition()],
                       .marks = &marks_[i],
                       .lines_per_record = options_.output_format == SequenceFormat::kFastq ? 4 : 2};
  };
  // A partition's mates are cut together, so that their files hold the same
  // pairs.
  for (size_t i = 0; i < outputs_.size(); i += OutputsPerPartition()) {
    if (OutputsPerPartition() == 1) {
      CutBackPair(written(i));
    } else {
      WrittenPair mate = written(i + 1);
      CutBackPair(written(i), &mate);
    }
  }
}

void RecordEmitter::NoteKnownNames(const KeyedBatch& batch) {
  if (batch.input != known_file_) {
    known_file_names_.Forget();  // a known file's names are its own
    known_file_ = batch.input;
  }
  if (!known_names_) known_names_ = std::make_unique<KeySet>();
  const RecordBatch& records = batch.records;
  for (size_t i = 0; i < batch.decided; ++i) {
    const RecordBatch::Record& record = records.records[i];
    if (record.inherits_name && !known_file_names_.Named()) continue;
    std::string_view name = known_file_names_.NameOf(records, record);
    if (options_.paired) name = SplitMateName(name, '1').base;  // as a pair's names are taken
    known_names_->Insert(FoldedDigest(name, folded_));
  }
  known_file_names_.Pass(records);
}

bool RecordEmitter::TakeName(std::string_view name, size_t partition) {
  Digest digest = FoldedDigest(name, folded_);
  if (known_names_ && known_names_->Contains(digest)) return false;
  std::unique_ptr<KeySet>& written = written_names_[partition];
  if (!written) written = std::make_unique<KeySet>();
  return written->Insert(digest);
}

std::string_view RecordEmitter::WrittenName(std::string_view name, size_t partition) {
  if (!options_.unique_names || TakeName(name, partition)) return name;
  uint64_t& next = next_suffix_[partition].try_emplace(FoldedDigest(name, folded_), 2).first->second;
  for (;;) {
    suffixed_.assign(name);
    suffixed_ += '_';
    suffixed_ += std::to_string(next++);
    if (TakeName(suffixed_, partition)) return suffixed_;
  }
}

void RecordEmitter::WriteRecord(size_t partition, std::string_view name, std::string_view header, std::string_view text,
                                std::string_view quality) {
  BufferedWriter& out = *outputs_[partition].writer;
  bool fastq = options_.output_format == SequenceFormat::kFastq;
  out.Push(fastq ? '@' : '>');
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
  out.Append(text);
  out.Push('\n');
  if (fastq) {
    out.Append("+\n");
    out.Append(quality);
    out.Push('\n');
  }
  ++kept_[partition];
}

void RecordEmitter::WriteTableLine(BufferedWriter& table, const KeyedBatch& batch, size_t index,
                                   std::string_view name) {
  const RecordBatch::Record& record = batch.records.records[index];
  AppendField(table, labels_[batch.input]);
  table.Push('\t');
  AppendField(table, name);
  table.Push('\t');
  // A pair's length is both mates' together.
  AppendNumber(table, record.text_length + (options_.paired ? batch.mate.records.records[index].text_length : 0));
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
