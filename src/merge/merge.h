// The merge engine: every input's records in order, each written once per
// distinct key, under the name of its first occurrence. It reads from and
// writes to abstract byte streams; opening files is the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/stop_signal.h"
#include "io/byte_stream.h"
#include "io/input_reader.h"
#include "merge/merge_observer.h"
#include "merge/shard.h"

struct MergeOptions {
  // Reverse complements count as duplicates, in any letter case.
  bool revcomp = false;
  // Threads that compute keys; 1 runs the whole merge in the calling thread.
  // The output is the same for every count.
  int threads = 1;
  // Only records whose key falls in this shard are considered at all.
  Shard shard;
  // Input is cut into pieces of about this size at header lines, each parsed
  // and keyed apart (small values let tests cut between every record).
  size_t batch_bytes = size_t{1} << 18;
  // Inputs are read in blocks of this size.
  size_t read_bytes = size_t{1} << 18;
};

// Where the merge's bytes come from: `count` inputs opened in order by
// `open`, of which the first `known` only make their keys known. `labels`
// name each input in the cluster table.
struct MergeSources {
  size_t count = 0;
  size_t known = 0;
  InputOpener open;
  std::vector<std::string> labels;
};

// Merges the sources into `out` (and the table into `table`, if given),
// then closes them. Stops with the first failure, after writing every record
// accepted before it, and throws it; `stop` also lets a caller stop the run.
void MergeStreams(const MergeSources& sources, ByteSink& out, ByteSink* table, const MergeOptions& options,
                  StopSignal& stop, MergeObserver* observer = nullptr);

// The same without known inputs, table or observer.
void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, const MergeOptions& options);
