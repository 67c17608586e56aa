// Turns the bytes of a FASTA input into records: a name and a sequence text.
//
// An input starts at its first header: the blank lines before it are
// skipped, and any other line there refuses the input (see input_lead.h).
// Lines are classified as a whole, however long: a line whose first byte is
// ">" is a header, any other line is sequence. A header ends the record before
// it and names the next ones by its first word (a header without a word keeps
// the name). Sequence lines are joined without separators; each loses its
// newline and the carriage returns at its end. A NUL byte ends its line's
// content. Bytes may be fed in blocks cut anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "fasta/input_lead.h"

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
    // The whole line of the header that named it, after ">" and without its
    // line end, if the parser keeps headers.
    size_t header_offset = 0;
    size_t header_length = 0;
    // Where the record stands in the arena as it would be written, if it
    // does: ">", its header's word (or whole line, when the parser keeps
    // headers), a newline, its text and a newline. Consecutive kept records
    // then go out as one run of bytes.
    size_t entry_offset = kNoEntry;
    // Where its quality (as long as its text) stands in the arena, right
    // after the text, if the parser keeps qualities (FASTQ only).
    size_t quality_offset = kNoQuality;
    // The number of its header's line in its input: FASTQ only, where a pair
    // of mates is checked (0 for FASTA).
    uint64_t line = 0;
  };
  static constexpr size_t kNoEntry = SIZE_MAX;
  static constexpr size_t kNoQuality = SIZE_MAX;
  ByteBuffer arena;
  ByteBuffer names;
  std::vector<Record> records;
  // The name in force after this batch's bytes, if a header with a word was
  // among them (it may have had no record of its own).
  bool has_last_name = false;
  size_t last_name_offset = 0;
  size_t last_name_length = 0;
  size_t last_header_offset = 0;
  size_t last_header_length = 0;

  std::string_view Text(const Record& r) const { return arena.View(r.text_offset, r.text_length); }
  // The record as written, or empty if the arena does not hold it so.
  std::string_view Entry(const Record& r) const {
    if (r.entry_offset == kNoEntry) return {};
    return arena.View(r.entry_offset, r.text_offset + r.text_length + 1 - r.entry_offset);
  }
  // The record's quality, or empty if the parser did not keep it.
  std::string_view Quality(const Record& r) const {
    if (r.quality_offset == kNoQuality) return {};
    return arena.View(r.quality_offset, r.text_length);
  }
  std::string_view OwnName(const Record& r) const { return names.View(r.name_offset, r.name_length); }
  std::string_view OwnHeader(const Record& r) const { return names.View(r.header_offset, r.header_length); }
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
  std::string_view HeaderOf(const RecordBatch& batch, const RecordBatch::Record& record) const {
    return record.inherits_name ? std::string_view(header_) : batch.OwnHeader(record);
  }
  // After the batch's records have been named.
  void Pass(const RecordBatch& batch) {
    if (!batch.has_last_name) return;
    current_.assign(batch.names.View(batch.last_name_offset, batch.last_name_length));
    header_.assign(batch.names.View(batch.last_header_offset, batch.last_header_length));
    named_ = true;
  }
  void Forget() {
    current_.clear();
    header_.clear();
    named_ = false;
  }
  // Whether any header with a word has been passed since the start or the
  // last Forget(): if not, a record that inherits has the empty name.
  bool Named() const { return named_; }

 private:
  std::string current_;
  std::string header_;
  bool named_ = false;
};

// What a record keeps of its header line: its name, or the whole line too.
enum class Headers { kNameOnly, kWholeLine };

// Whether a FASTQ record keeps its quality: only a FASTQ output needs it.
enum class Qualities { kDrop, kKeep };

// Which headers make records: those followed by a sequence line, or, for
// reads in pairs, every header, each named by its own first word (a header
// without a word names its record with the empty name).
enum class FastaRecords { kWithSequence, kEveryHeader };

class FastaParser {
 public:
  // `first_line`: the number of the first line fed, for a piece that starts
  // inside an input.
  explicit FastaParser(Headers headers = Headers::kNameOnly, uint64_t first_line = 1,
                       FastaRecords records = FastaRecords::kWithSequence)
      : keep_headers_(headers == Headers::kWholeLine),
        every_header_(records == FastaRecords::kEveryHeader),
        lead_(first_line) {}

  // Parses `length` bytes of the current input, adding every record they
  // complete to `batch`. The record still under assembly stays at the end of
  // batch.arena. `bytes` may lie in batch.arena itself, beyond its size: the
  // texts and entries are then compacted in place, never overtaking what is
  // unread.
  // Throws NotAHeader once the input is refused (when the first bytes of the
  // refused line are known), std::bad_alloc when memory cannot be had.
  void Feed(const char* bytes, size_t length, RecordBatch& batch);
  // Ends the current input: its last line and record are complete. The name
  // carries over to the next input, whose lines count from 1. Throws
  // NotAHeader if the input is refused.
  void EndInput(RecordBatch& batch);

 private:
  // kLead: before the input's first header; kRefused: after the line that
  // refuses it, whose first bytes are kept for the reason.
  // kHeaderRest: the description after the name, kept only with headers.
  enum class LineState { kLead, kRefused, kStart, kHeaderBlank, kHeaderName, kHeaderRest, kSequence, kSkip };

  void StartRecord(RecordBatch& batch);
  void CloseRecord(RecordBatch& batch);
  void EndSequenceLine(RecordBatch& batch);
  void EndHeaderLine();
  void WriteEntryHead(RecordBatch& batch);
  void StoreName(RecordBatch& batch, size_t& name_offset, size_t& header_offset);
  const char* FeedHeader(const char* p, const char* end, RecordBatch& batch);
  const char* FeedSequence(const char* p, const char* end, RecordBatch& batch, bool may_hold_nul);

  [[noreturn]] void Refuse() const;

  bool keep_headers_;
  bool every_header_;
  LineState state_ = LineState::kLead;
  InputLead lead_;
  std::string name_;
  std::string header_;       // the whole line of the header that gave name_
  std::string line_blanks_;  // a header line's blanks before its word, if any
  bool name_known_ = false;  // a header with a word has been parsed
  // Where name_ (and header_) already stand in the batch's names, so that
  // the records one header names share one copy.
  const RecordBatch* stored_in_ = nullptr;
  size_t stored_name_ = 0;
  size_t stored_header_ = 0;
  bool in_record_ = false;
  size_t record_start_ = 0;  // offset of the text under assembly in the arena
  // Where the arena holds the head of the next record's entry (">", the
  // header, a newline), if the last header wrote one.
  size_t entry_start_ = RecordBatch::kNoEntry;
  size_t line_start_ = 0;  // offset of the current sequence line's first byte
};
