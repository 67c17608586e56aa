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

#include "byte_buffer.h"

// Completed records, their texts and names side by side in one arena.
struct RecordBatch {
  struct Record {
    size_t text_offset;
    size_t text_length;
    size_t name_offset;
    size_t name_length;
  };
  ByteBuffer arena;
  std::vector<Record> records;

  std::string_view Text(const Record& r) const { return arena.View(r.text_offset, r.text_length); }
  std::string_view Name(const Record& r) const { return arena.View(r.name_offset, r.name_length); }
};

class FastaParser {
 public:
  // Parses `length` bytes of the current input, adding every record they
  // complete to `batch`. The record still under assembly stays at the end of
  // batch.arena. Throws std::bad_alloc when memory cannot be had.
  void Feed(const char* bytes, size_t length, RecordBatch& batch);
  // Ends the current input: its last line and record are complete. The name
  // carries over to the next input.
  void EndInput(RecordBatch& batch);
  // Empties `next` and moves the record under assembly from the end of `done`
  // into it (they may be the same batch), so `done`'s records can be consumed.
  void ContinueIn(RecordBatch& done, RecordBatch& next);
  // Whether a record has started and not yet been completed.
  bool InRecord() const { return in_record_; }

 private:
  enum class LineState { kStart, kHeaderBlank, kHeaderName, kSequence, kSkip };

  void StartRecord(RecordBatch& batch);
  void CloseRecord(RecordBatch& batch);
  void EndSequenceLine(RecordBatch& batch);
  const char* FeedHeader(const char* p, const char* end);
  const char* FeedSequence(const char* p, const char* end, RecordBatch& batch, bool may_hold_nul);

  LineState state_ = LineState::kStart;
  std::string name_;
  bool in_record_ = false;
  size_t record_start_ = 0;  // offset of the text under assembly in the arena
  size_t line_start_ = 0;    // offset of the current sequence line's first byte
};
