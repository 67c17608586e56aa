// The lines of an input before its first header, after any decompression.
//
// Blank lines there are skipped: a line is blank when it is empty or holds
// only carriage returns, up to a NUL byte if it has one (a NUL and the rest
// of its line are dropped everywhere in FASTA). The first line that is not
// blank must start with a header's mark, ">" (FASTA) or "@" (FASTQ);
// anything else, a GenBank file, an annotation or a stream still
// compressed, refuses the input. An input of blank lines alone is an empty
// input. The splitter skips these lines as it reads, so that their bytes are
// never held, and the FASTA parser follows the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"

// Thrown by a parser at the start of an input that is refused.
struct NotAHeader {
  uint64_t line;
  std::string start;  // the first bytes of the line, at most InputLead::kShown
};

// The failure the user sees for it, naming the file and saying why.
VemoFailure NotAHeaderFailure(std::string_view file, const NotAHeader& refused);

// A message of messages.h that holds a file ("%s") and a line ("%llu"),
// filled in.
std::string FileAndLine(const char* format, std::string_view file, uint64_t line);

// Why the line that starts with `start` is no header: the first byte,
// escaped if it is not printable, or the compression its first bytes are
// the signature of.
std::string NotAHeaderReason(std::string_view start);

// Follows an input's first bytes, fed in blocks cut anywhere, up to the
// first line that is not blank, then keeps that line's first bytes.
class InputLead {
 public:
  // The bytes of a refused line kept for its reason: enough for the
  // longest signature of a compressed stream (xz's).
  static constexpr size_t kShown = 6;

  explicit InputLead(uint64_t first_line = 1) : line_(first_line) {}

  // Skips blank lines in [p, end). Returns where it stopped: `end`, or, once
  // a line that is not blank is found, the first byte of that line met in
  // this block (after its carriage returns, which may lie in earlier
  // blocks).
  const char* Skip(const char* p, const char* end);
  bool Found() const { return state_ == State::kFound; }
  // The number of the line found, or of the line being followed.
  uint64_t Line() const { return line_; }
  // Once found: whether the line starts with `mark`.
  bool StartsWith(char mark) const { return first_ == mark; }

  // Once found, keeps the line's bytes from `p` (where Skip() stopped, then
  // the following blocks) until kShown are kept; returns where it stopped.
  const char* Keep(const char* p, const char* end);
  bool Kept() const { return start_.size() == kShown; }
  // The line's first bytes: kShown of them, or fewer if the input ended.
  const std::string& Start() const { return start_; }

 private:
  enum class State {
    kLineStart,  // at the start of a line
    kReturns,    // in a line of carriage returns so far
    kDropping,   // after a NUL in a blank line: up to its newline
    kFound,
  };

  State state_ = State::kLineStart;
  uint64_t line_;
  size_t returns_ = 0;  // in the current line so far
  char first_ = 0;      // the first byte of the line found
  std::string start_;
};
