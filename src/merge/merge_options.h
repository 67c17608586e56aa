// What a merge is given: the options it runs with, where its bytes come
// from and where they go. Each is handed down whole to the stages that read
// it, so that a new option is a field here and its use where it is read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/worker_pool.h"
#include "fasta/fastq_parser.h"
#include "merge/input_reader.h"
#include "merge/shard.h"

struct MergeOptions {
  // Reverse complements count as duplicates, in any letter case.
  bool revcomp = false;
  // Threads that compute; 1 runs the whole merge in the calling thread.
  // The output is the same for every count.
  int threads = 1;
  // The run's shared threads (SharedThreadsFor(threads) of them, and
  // DeciderThreadsFor(threads) guests, merge.h), which the streams use too;
  // null: the merge makes its own.
  WorkerPool* workers = nullptr;
  // Only records whose key falls in this shard are considered at all.
  Shard shard = {};
  // Kept records are written under their whole header line, not its first
  // word (the cluster table keeps the first word).
  bool full_header = false;
  // A name already written gets the first suffix _2, _3, ... not yet written.
  bool unique_names = false;
  // The format kept records are written in. A FASTQ output writes each
  // record with its own quality, so every input but the known ones must be
  // FASTQ: one that starts as FASTA ends the run before any of its records.
  SequenceFormat output_format = SequenceFormat::kFasta;
  // The inputs are mates in order (input 2I mate 1 and 2I + 1 mate 2 of the
  // same pairs, known files as the others): each pair is one record of two
  // mates, keyed by both sequences (see ParseAndKeyPairs in key_stage.h), and the
  // outputs come two by two, mate 1's then mate 2's (see MergeSinks).
  bool paired = false;
  // The outputs are partitions of the key space (see MergeSinks), even if
  // there is one. The record names of a run must then not depend on an
  // earlier run's input, so a first record without a name of its own is
  // refused.
  bool partitioned = false;
  // Input is cut into pieces of about this size at header lines, each parsed
  // and keyed apart (small values let tests cut between every record); 0
  // for PieceBytesFor() the block size (merge.h).
  size_t batch_bytes = 0;
  // Inputs are read in blocks of this size; 0 for BlockBytesFor() the
  // thread count (merge.h).
  size_t read_bytes = 0;
  // Each block is read behind this much room: the end of the piece before
  // it (a record cut by the block's edge) goes there instead of the whole
  // block being copied after it. Short records fit; a longer end is copied.
  size_t front_room = size_t{64} << 10;
};

// Where the merge's bytes come from: `count` inputs opened in order by
// `open`, of which the first `known` only make their keys known. `labels`
// name each input in the cluster table.
struct MergeSources {
  size_t count = 0;
  size_t known = 0;
  InputOpener open;
  // With threads, opens the inputs worth reading ahead of their turn (none
  // if empty); not in paired mode.
  EarlyOpener open_early;
  std::vector<std::string> labels;
};

// Where the merge writes: one output, or with several, output I holds the
// records whose key is in partition I+1 of as many (the rule of shard.h); and
// no table, or one for each output. In paired mode each partition has two
// outputs, mate 1's then mate 2's, and one table.
struct MergeSinks {
  std::vector<ByteSink*> outputs;
  std::vector<ByteSink*> tables;
};
