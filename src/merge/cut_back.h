// After a failed write: an output and its cluster table cut back to the same
// record, so that the table lists as kept exactly the records the output
// holds whole. How far each file got is told by the file itself
// (ByteSink::Salvage); which records that is, by the marks the emitter
// notes where both end on whole records, and between marks by reading the
// bytes back: an output is two lines a record (four for FASTQ), a table one line a record
// with its status fifth. A file that cannot be cut (a compressor's pipe, a
// pipe) is written after its partner, so that it is never ahead of it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_stream.h"

// A point where an output and its table both end on whole records: their
// lengths in bytes as written to them, and the records the output holds,
// which are those the table lists as kept.
struct RecordMark {
  uint64_t output = 0;
  uint64_t table = 0;
  uint64_t kept = 0;
};

// An output and its table (none: null), each with how many bytes it was
// given and how many of those it holds as far as one can read them back
// (Salvage()), and the marks noted while they were written, the first
// where the table's header ends.
struct WrittenPair {
  ByteSink* output = nullptr;
  ByteSink* table = nullptr;
  uint64_t output_held = 0;
  uint64_t table_held = 0;
  const std::vector<RecordMark>* marks = nullptr;
  int lines_per_record = 2;  // of the output: 2 for FASTA, 4 for FASTQ
};

// Cuts the output back to the whole records that both files hold, and the
// table back to just before the line of the first kept record the output
// does not hold, as far as each can be cut. With `mate` (an output of mate
// 2's reads, with no table), the three are cut to the pairs all hold, so
// that the mates' files stay in step. Reports nothing.
void CutBackPair(const WrittenPair& pair, const WrittenPair* mate = nullptr) noexcept;
