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

// The fields are grouped by the stage that writes them, in the order the
// stages come. The emitter writes none: it reads the batch once every key
// range has decided it, and the pipeline then recycles it.
struct KeyedBatch {
  // Written by the splitter (splitter.cpp) as it fills the batch; read by
  // the key stage, and `input` also by the deciders and the emitter.
  size_t input = 0;  // the input all its records come from
  SequenceFormat format = SequenceFormat::kFasta;
  uint64_t first_line = 1;  // the number in its input of its first line (for FASTQ messages)
  // A piece that starts at a header line or at the input's start and ends
  // before a header line or at the input's end: raw[start, raw.size()). The
  // bytes before `start` are room the piece was read behind, so that the
  // end of the piece before it could be put in front without moving it.
  // The key stage takes the buffer over as records.arena.
  ByteBuffer raw;
  size_t start = 0;
  // In paired mode (MergeOptions::paired): `input` is mate 1's and the piece
  // above holds mate 1's records; mate 2's piece holds as many, the same
  // pairs, from input `input` + 1. Whether each piece ends at its input's
  // end tells a mate that ended before the other.
  struct MatePiece {
    ByteBuffer raw;
    size_t start = 0;
    SequenceFormat format = SequenceFormat::kFastq;
    uint64_t first_line = 1;
    RecordBatch records;  // written by the key stage, as `records` below
    std::string_view Piece() const { return {raw.data() + start, raw.size() - start}; }
  };
  MatePiece mate;
  bool ends_input[2] = {false, false};
  // For a FASTA mate's piece, the line of each of its records' headers, as
  // the splitter found them (the FASTA parser counts no lines).
  std::vector<uint64_t> header_lines[2];

  // Written by the key stage (key_stage.cpp) on any worker thread; read by
  // the deciders (`keys`) and the emitter.
  RecordBatch records;        // the piece, parsed in place
  std::vector<Digest> keys;   // one per record; in paired mode one per pair
  std::vector<bool> reverse;  // whether each key was taken from the reverse strand
  // The key stage's own room, kept for the next batch: the texts it hashes,
  // and with -revcomp the strands it writes.
  std::vector<std::string_view> key_texts;
  ByteBuffer strands;

  // Written by the deciders (key_decider.cpp), each for the records whose
  // keys are in its key range, once the pipeline has sized it; read by the
  // emitter.
  std::vector<RecordStatus> status;

  // Written by the pipeline on the worker thread with the keys; read by the
  // deciders: the records of key range r, by index in input order, are
  // range_records[range_starts[r], range_starts[r + 1]), so that each
  // decider reads only its own keys.
  std::vector<uint32_t> range_records;
  std::vector<uint32_t> range_starts;

  // Written by the pipeline (pipeline.cpp); read by the pipeline, and
  // `decided` by the emitter.
  uint64_t sequence = 0;  // its place in the order of batches, given when it is submitted
  size_t tokens = 0;      // of the pipeline's budget of bytes in flight
  // While the deciders work on it: each key range's count of records it
  // decided and its failure, and how many ranges have yet to finish.
  std::vector<size_t> range_decided;
  std::vector<std::optional<VemoFailure>> range_failure;
  std::atomic<size_t> ranges_left{0};
  size_t decided = 0;  // records with a status from every key range (fewer if deciding failed)

  // Written by the first stage that fails on the batch: the splitter (a
  // read error, a decompressor that failed, memory that ran out), the key
  // stage, or the pipeline with a key range's failure; read by the pipeline and the emitter. The
  // run ends with it once the batch's decided records are emitted.
  std::optional<VemoFailure> failure;

  std::string_view Piece() const { return {raw.data() + start, raw.size() - start}; }

  // Empties it for reuse, keeping its memory unless it grew huge.
  void Recycle();
};
