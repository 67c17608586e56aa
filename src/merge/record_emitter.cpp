#include "merge/record_emitter.h"

#include <algorithm>
#include <charconv>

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

RecordEmitter::RecordEmitter(ByteSink& out, ByteSink* table, bool revcomp, const std::vector<std::string>& labels,
                             size_t known_inputs, MergeObserver* observer)
    : out_(out), revcomp_(revcomp), labels_(labels), known_inputs_(known_inputs), observer_(observer) {
  if (table != nullptr) {
    table_.emplace(*table);
    table_->Append(revcomp ? "file\tid\tlength\tkey\tstatus\tstrand\n" : "file\tid\tlength\tkey\tstatus\n");
  }
}

void RecordEmitter::Emit(const KeyedBatch& batch) {
  if (batch.input < known_inputs_) return;  // nothing of known files is written
  if (!past_known_) {
    names_.Forget();  // the known files' names do not carry over
    past_known_ = true;
  }
  const RecordBatch& records = batch.records;
  size_t written = 0, dropped = 0;
  for (size_t i = 0; i < batch.decided; ++i) {
    const RecordBatch::Record& record = records.records[i];
    RecordStatus status = batch.status[i];
    if (status == RecordStatus::kOtherShard) continue;
    std::string_view name = names_.NameOf(records, record);
    if (status == RecordStatus::kKept) {
      WriteRecord(name, records.Text(record));
      ++written;
    } else {
      ++dropped;
    }
    if (table_) WriteTableLine(batch, i, name);
  }
  names_.Pass(records);
  if (observer_ != nullptr) observer_->Count(batch.input, batch.decided, written, dropped);
  if (batch.failure) {
    // A write that failed before this point is reported first.
    out_.Sync();
    if (table_) table_->Sync();
  }
}

void RecordEmitter::Close() {
  out_.Close();
  if (table_) table_->Close();
}

void RecordEmitter::WriteRecord(std::string_view name, std::string_view text) {
  out_.Push('>');
  out_.Append(name);
  out_.Push('\n');
  out_.Append(text);
  out_.Push('\n');
  out_.EndUnit();
}

void RecordEmitter::WriteTableLine(const KeyedBatch& batch, size_t index, std::string_view name) {
  const RecordBatch::Record& record = batch.records.records[index];
  BufferedWriter& table = *table_;
  AppendField(table, labels_[batch.input]);
  table.Push('\t');
  AppendField(table, name);
  table.Push('\t');
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, record.text_length);
  table.Append(std::string_view(digits, result.ptr - digits));
  table.Push('\t');
  table.Append(DigestText(batch.keys[index]));
  table.Push('\t');
  table.Append(StatusWord(batch.status[index]));
  if (revcomp_) {
    table.Push('\t');
    table.Push(batch.reverse[index] ? '-' : '+');
  }
  table.Push('\n');
  table.EndUnit();
}
