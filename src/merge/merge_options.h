// The options a merge runs with, handed down whole to every stage that
// reads one of them.
#pragma once

#include <cstddef>

#include "merge/shard.h"

struct MergeOptions {
  // Reverse complements count as duplicates, in any letter case.
  bool revcomp = false;
  // Threads that compute keys; 1 runs the whole merge in the calling thread.
  // The output is the same for every count.
  int threads = 1;
  // Only records whose key falls in this shard are considered at all.
  Shard shard = {};
  // Kept records are written under their whole header line, not its first
  // word (the cluster table keeps the first word).
  bool full_header = false;
  // A name already written gets the first suffix _2, _3, ... not yet written.
  bool unique_names = false;
  // The outputs are partitions of the key space (see MergeSinks), even if
  // there is one.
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
