// Turns the bytes of a FASTQ input into the records a FASTA input gives: a
// name and a sequence text, in a RecordBatch (see fasta_parser.h).
//
// A record is a header line "@name ...", sequence lines up to a line that
// starts with "+", then quality lines until their total length is the
// sequence's (a quality line may itself start with "@" or "+"). Blank lines
// (empty, or only carriage returns) between records are skipped. The name
// is the header's first word, the sequence its lines joined, each losing its
// newline and the carriage returns at its end. The text of the "+" line, if
// any, is the header's (both after their first byte and without the line
// end's carriage returns); the qualities are checked, then dropped, or kept
// joined as the sequence is, for a FASTQ output.
//
// Malformed, and reported with the number of the line (from 1) and what is
// wrong with it (FastqFault):
// - a line other than a header or a blank line where a record should start,
// - a header without a name,
// - a sequence line that starts with "@" (the "+" line is missing), or that
//   holds a space or a tab,
// - a "+" line whose text is not the header's,
// - an empty quality line, a quality byte outside "!" to "~" (a carriage
//   return included, but for those that end the line), or quality lines
//   longer than the sequence,
// - a NUL byte anywhere,
// - a record cut short by the end of the input (reported at its header).
// Every record before the malformed one is delivered. The lines before an
// input's first header follow the rule of input_lead.h, before this
// grammar sees the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "fasta/fasta_parser.h"

// What makes a line malformed.
enum class FastqFault {
  kNotARecordStart,   // neither a header nor blank, where a record should start
  kNoName,            // a header without a word
  kMissingPlus,       // a sequence line that starts with "@"
  kBlankInSequence,   // a space or a tab in a sequence line
  kPlusDiffers,       // a "+" line whose text is not the header's
  kEmptyQualityLine,  // where the quality goes on
  kBadQuality,        // a quality byte outside "!" to "~"
  kQualityTooLong,    // longer than the sequence
  kNul,               // a NUL byte
  kCutShort,          // the input ends inside the record
};

// Thrown by the parser at the first malformed line.
struct MalformedFastq {
  uint64_t line;
  FastqFault fault;
};

// The failure the user sees for it, naming the file, with the fault as the
// reason.
VemoFailure MalformedFastqFailure(std::string_view file, const MalformedFastq& malformed);
// The reason's text for a fault.
const char* FastqFaultText(FastqFault fault);

enum class SequenceFormat { kFasta, kFastq };

// The FASTQ grammar above, followed byte by byte: it counts lines, checks
// lengths and finds what is malformed, and tells a policy what it meets, so
// that the parser and the boundary finder read FASTQ alike. The policies,
// and the member templates that call them, are in fastq_parser.cpp. A
// policy has:
//   static constexpr bool kCopiesHeader;  whether KeepHeader() copies
//   void RecordStarts(const char* at, uint64_t line);   at the header's "@"
//   std::string_view KeepHeader(std::string_view header);   the header's
//     line after "@" without its carriage returns, seen where it lies in the
//     input (or in the grammar's copy): gives a view of it that stays valid
//     until the record ends, and while the policy writes over the input
//   void HeaderEnds();            the sequence lines follow
//   void SequenceLineStarts();
//   Sink OpenSequence(size_t most);   before up to `most` sequence bytes,
//     given to the sink by Add(begin, end) and ended by EndLine(), the next
//     line begun by NextLine(); then CloseSequence(sink)
//   size_t SequenceLength();      at the "+" line: the sequence is complete
//   void AddQuality(begin, end);  quality bytes, the line ends' left out
//   void RecordEnds();            its quality is complete
// The header's text and name stay readable until the next record starts.
class FastqGrammar {
 public:
  explicit FastqGrammar(uint64_t first_line = 1) : line_(first_line) {}

  // Follows the next `length` bytes of the input. From a malformed line on,
  // nothing more is followed.
  template <class Policy>
  void Feed(const char* bytes, size_t length, Policy& policy);
  // Ends the input: malformed if a record is cut short, reported at its
  // header. Line numbers start again from 1.
  template <class Policy>
  void EndInput(Policy& policy);

  bool Malformed() const { return state_ == State::kMalformed; }
  // The line of the header of the record under way, or of the last one.
  uint64_t RecordLine() const { return record_line_; }
  MalformedFastq Fault() const { return fault_; }
  // The last header's line after "@", without the carriage returns at its
  // end, and its first word, as the policy keeps them.
  std::string_view Header() const { return header_; }
  size_t NameStart() const { return name_start_; }
  std::string_view Name() const { return header_.substr(name_start_, name_length_); }

 private:
  enum class State { kBetween, kHeader, kSequenceStart, kSequence, kPlus, kQuality, kMalformed };

  template <class Policy>
  const char* Step(const char* p, const char* end, Policy& policy);
  template <class Policy>
  const char* FollowSequence(const char* p, const char* end, Policy& policy);
  template <class Policy>
  const char* FollowHeader(const char* p, const char* end, Policy& policy);
  template <class Policy>
  bool EndHeader(const char* line, const char* name, const char* name_end, const char* newline, Policy& policy);
  template <class Policy>
  const char* FollowQuality(const char* p, const char* end, Policy& policy);
  template <class Policy>
  void EndQualityLine(Policy& policy);
  template <class Policy>
  void EndRecord(Policy& policy);
  void FollowPlus(const char* p, const char* end);
  bool PlusMatches() const;
  // Nothing more is followed. Cold: it happens at most once an input, and
  // the compiler then keeps it out of the loops over the bytes.
  [[gnu::cold]] void Fail(uint64_t line, FastqFault fault);

  State state_ = State::kBetween;
  uint64_t line_;
  uint64_t record_line_ = 0;  // of the header of the record under way
  MalformedFastq fault_{0, FastqFault::kNotARecordStart};
  bool carriage_return_ = false;  // the line between records so far holds only carriage returns
  // The header as the policy keeps it, and the grammar's own copy: of a
  // header that spans blocks, or of one that lay in a block that ended
  // (`header_in_block_`: it may be gone once Feed() returns).
  std::string_view header_;
  std::string own_;
  bool header_in_block_ = false;
  size_t name_start_ = 0;
  size_t name_length_ = 0;
  // The "+" line so far: its bytes, the carriage returns at its end, and
  // whether a byte already shows it is not the header.
  size_t plus_bytes_ = 0;
  size_t plus_returns_ = 0;
  bool plus_differs_ = false;
  size_t quality_needed_ = 0;
  size_t quality_seen_ = 0;
  size_t quality_line_ = 0;     // bytes of the current quality line so far, but carriage returns
  size_t quality_returns_ = 0;  // carriage returns after them so far
};

class FastqParser {
 public:
  // `first_line`: the number of the first line fed, for a piece that starts
  // inside an input (see FastqBoundaries). With Headers::kWholeLine each
  // record keeps its header's line after "@" too; with Qualities::kKeep its
  // quality, in the arena right after its text.
  explicit FastqParser(uint64_t first_line = 1, Headers headers = Headers::kNameOnly,
                       Qualities qualities = Qualities::kDrop)
      : grammar_(first_line),
        keep_headers_(headers == Headers::kWholeLine),
        keep_qualities_(qualities == Qualities::kKeep) {}

  // Parses `length` bytes of the current input, adding every record they
  // complete to `batch`; throws MalformedFastq at a malformed line, the
  // records completed before it being in `batch`. The record under assembly
  // stays at the end of batch.arena. `bytes` may lie in batch.arena itself,
  // beyond its size: the texts are then compacted in place, never overtaking
  // what is unread. Throws std::bad_alloc when memory cannot be had.
  void Feed(const char* bytes, size_t length, RecordBatch& batch);
  // Ends the current input; throws MalformedFastq if a record is cut short.
  // Line numbers start again from 1.
  void EndInput(RecordBatch& batch);

 private:
  class Builder;  // the grammar's policy, in fastq_parser.cpp

  void ThrowIfMalformed() const;

  FastqGrammar grammar_;
  bool keep_headers_;
  bool keep_qualities_;
  bool name_known_ = false;   // a record has been parsed
  size_t header_offset_ = 0;  // in the batch's names, of the record's header
  size_t record_start_ = 0;   // offset of the text under assembly in the arena
  size_t text_length_ = 0;    // of the record's text, once its "+" line is reached
  size_t line_start_ = 0;     // offset of the current sequence line's first byte
};

// Where records start in a FASTQ input, for cutting it into pieces that
// parse apart: a line starting with "@" may be a quality line, so the starts
// are found by following the records with the parser's grammar, without
// copying.
struct FastqStart {
  uint64_t offset;  // of the header's "@" from the first byte fed
  uint64_t line;    // the header's line number
};

class FastqBoundaries {
 public:
  // `first_line`: the number of the input's first line fed.
  explicit FastqBoundaries(uint64_t first_line = 1) : grammar_(first_line) {}

  // Scans the next `length` bytes of the input, adding the start of each
  // record whose header begins in them. From a malformed line on, nothing
  // more is added: the parser of the piece that holds it reports it.
  void Feed(const char* bytes, size_t length, std::vector<FastqStart>& starts);
  // Starts again for the next input, from its line 1.
  void EndInput();
  bool Malformed() const { return grammar_.Malformed(); }

 private:
  class Finder;  // the grammar's policy, in fastq_parser.cpp

  FastqGrammar grammar_;
  uint64_t offset_ = 0;  // of the next byte fed
  size_t sequence_ = 0;  // the record's sequence bytes so far
  size_t line_bytes_ = 0;
  size_t line_returns_ = 0;  // carriage returns at the end of the line so far
};
