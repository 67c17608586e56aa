// Turns the bytes of a FASTA input into records: a name and a sequence text.
//
// Lines are classified as a whole, however long: a line whose first byte is
// ">" is a header, any other line is sequence. A header ends the record before
// it and names the next ones by its first word (a header without a word keeps
// the name). Sequence lines are joined without separators; each loses its
// newline and the carriage returns at its end. A NUL byte ends its line's
// content. Bytes may be fed in blocks cut anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

// Completed records: their texts in one arena, their names in another.
struct RecordBatch {
  struct Record {
    size_t text_offset;
    size_t text_length;
    size_t name_offset;
    size_t name_length;
    // No header with a word was parsed before this record: its name is the
    // one in force before the bytes of this batch (see NameCarrier).
    bool inherits_name;
  };
  ByteBuffer arena;
  ByteBuffer names;
  std::vector<Record> records;
  // The name in force after this batch's bytes, if a header with a word was
  // among them (it may have had no record of its own).
  bool has_last_name = false;
  size_t last_name_offset = 0;
  size_t last_name_length = 0;

  std::string_view Text(const Record& r) const { return arena.View(r.text_offset, r.text_length); }
  std::string_view OwnName(const Record& r) const { return names.View(r.name_offset, r.name_length); }
  void Clear() {
    arena.Clear();
    names.Clear();
    records.clear();
    has_last_name = false;
  }
};

// Gives records parsed in separate pieces the names they would have had in
// one: fed every batch in input order, it carries the name in force across.
class NameCarrier {
 public:
  std::string_view NameOf(const RecordBatch& batch, const RecordBatch::Record& record) const {
    return record.inherits_name ? std::string_view(current_) : batch.OwnName(record);
  }
  // After the batch's records have been named.
  void Pass(const RecordBatch& batch) {
    if (batch.has_last_name) current_.assign(batch.names.View(batch.last_name_offset, batch.last_name_length));
  }
  void Forget() { current_.clear(); }

 private:
  std::string current_;
};

class FastaParser {
 public:
  // Parses `length` bytes of the current input, adding every record they
  // complete to `batch`. The record still under assembly stays at the end of
  // batch.arena. `bytes` may lie in batch.arena itself, beyond its size: the
  // texts are then compacted in place, never overtaking what is unread.
  // Throws std::bad_alloc when memory cannot be had.
  void Feed(const char* bytes, size_t length, RecordBatch& batch);
  // Ends the current input: its last line and record are complete. The name
  // carries over to the next input.
  void EndInput(RecordBatch& batch);

 private:
  enum class LineState { kStart, kHeaderBlank, kHeaderName, kSequence, kSkip };

  void StartRecord(RecordBatch& batch);
  void CloseRecord(RecordBatch& batch);
  void EndSequenceLine(RecordBatch& batch);
  const char* FeedHeader(const char* p, const char* end);
  const char* FeedSequence(const char* p, const char* end, RecordBatch& batch, bool may_hold_nul);

  LineState state_ = LineState::kStart;
  std::string name_;
  bool name_known_ = false;  // a header with a word has been parsed
  bool in_record_ = false;
  size_t record_start_ = 0;  // offset of the text under assembly in the arena
  size_t line_start_ = 0;    // offset of the current sequence line's first byte
};
