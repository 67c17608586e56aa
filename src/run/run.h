// A run: the files named on the command line opened, checked and merged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/streams.h"
#include "merge/merge.h"

struct RunOptions {
  // The output, or with `partitions` its pattern: each "%" is replaced by
  // the partition's number, 1 to `partitions`.
  std::string output;
  std::vector<std::string> inputs;
  // Files of input paths, read after `inputs`, in order: one per line, or,
  // in a list that holds a NUL byte, one before each NUL (see ListedPaths).
  std::vector<std::string> inputs_from;
  // FASTA files whose keys count as written before the inputs are read.
  std::vector<std::string> known;
  // If given (even empty, which fails): a table of every record read, with
  // its key and fate (a pattern like `output` with `partitions`).
  bool has_clusters = false;
  std::string clusters;
  // If not 0: the outputs are this many partitions of the key space (and
  // merge.partitioned is set).
  uint32_t partitions = 0;
  // If given (even empty, which fails): where a run that succeeds writes its
  // summary, as JSON.
  bool has_stats = false;
  std::string stats;
  // Progress and a summary on standard error (meant for a terminal).
  bool progress = false;
  MergeOptions merge;
  // Standard descriptors closed at start, which no path may write or read.
  ClosedDescriptors closed;
};

// The names of `pattern`'s partitions: each "%" replaced by 1 to `count`.
std::vector<std::string> PartitionNames(const std::string& pattern, uint32_t count);

// The names of the outputs of pairs, mate 1's then mate 2's of each
// partition: with `partitions` (0 for none) the first "%" of `pattern` is the
// partition's number and every other one the mate's; without, every "%" is
// the mate's.
std::vector<std::string> MateNames(const std::string& pattern, uint32_t partitions);

// The paths an input list holds. A list with a NUL byte anywhere is read as
// `find -print0` writes one: each path ends at a NUL, and newlines are part
// of paths. Any other list holds one path per line, without the carriage
// return of a CR LF line. Empty paths are skipped.
std::vector<std::string> ListedPaths(std::string_view list);

// Merges the inputs, in order, into the outputs. Before any file is created
// it refuses a run without the descriptors its outputs need, a file written
// that is one read or one written in another role, an output whose
// compressor is missing, and an input that names a file that cannot be
// opened or whose decompressor (as its name says) is missing; then it opens
// the outputs, then each input in turn. Every failure throws VemoFailure,
// after the records accepted so far are written out and the outputs closed
// as valid files.
void RunMerge(const RunOptions& options);
