// A batch: one piece of one input on its way through the merge, with what
// each stage made of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/failure.h"
#include "fasta/fasta_parser.h"
#include "fasta/fastq_parser.h"
#include "hash/digest.h"

// The fate of a record, decided in input order.
enum class RecordStatus : uint8_t {
  kOtherShard,  // not in this run's shard: neither written nor listed
  kKnownFile,   // a record of a known file: its key counts as written
  kKept,        // written
  kDuplicate,   // dropped: its key was written before
  kKnown,       // dropped: its key is in a known file
};

struct KeyedBatch {
  // Its place in the order of batches, given when it is submitted.
  uint64_t sequence = 0;
  size_t input = 0;  // the input all its records come from
  SequenceFormat format = SequenceFormat::kFasta;
  uint64_t first_line = 1;  // the number in its input of its first line (for FASTQ messages)
  // A piece that starts at a header line or at the input's start and ends
  // before a header line or at the input's end, parsed into `records` by a
  // worker: raw[start, raw.size()). The bytes before `start` are room the
  // piece was read behind, so that the end of the piece before it could be
  // put in front without moving it.
  ByteBuffer raw;
  size_t start = 0;
  RecordBatch records;
  std::vector<Digest> keys;   // one per record
  std::vector<bool> reverse;  // whether each key was taken from the reverse strand
  // The key stage's room, kept for the next batch: the texts it hashes, and
  // with -revcomp the strands it writes.
  std::vector<std::string_view> key_texts;
  ByteBuffer strands;
  std::vector<RecordStatus> status;
  size_t decided = 0;  // records with a status (fewer if deciding failed)
  // While the deciders of the key ranges work on it: each range's count of
  // records it decided and its failure, and how many ranges have yet to
  // finish.
  std::vector<size_t> range_decided;
  std::vector<std::optional<VemoFailure>> range_failure;
  std::atomic<size_t> ranges_left{0};
  size_t tokens = 0;  // of the pipeline's budget of bytes in flight
  // The failure that ends the run once this batch's decided records are
  // emitted: a read error, a decompressor that failed, memory that ran out.
  std::optional<VemoFailure> failure;

  std::string_view Piece() const { return {raw.data() + start, raw.size() - start}; }

  // Empties it for reuse, keeping its memory unless it grew huge.
  void Recycle();
};
