// A run: the files named on the command line opened, checked and merged.
#pragma once

#include <string>
#include <vector>

#include "io/streams.h"
#include "merge/merge.h"

struct RunOptions {
  std::string output;
  std::vector<std::string> inputs;
  // FASTA files whose keys count as written before the inputs are read.
  std::vector<std::string> known;
  // If given (even empty, which fails): a table of every record read, with
  // its key and fate.
  bool has_clusters = false;
  std::string clusters;
  // Progress and a summary on standard error (meant for a terminal).
  bool progress = false;
  MergeOptions merge;
  // Standard descriptors closed at start, which no path may write or read.
  ClosedDescriptors closed;
};

// Merges the inputs, in order, into the output. Refuses an output or table
// that is an input, or a table that is the output, before opening anything;
// then opens the outputs, then each input in turn. Every failure throws
// VemoFailure, after the records accepted so far are written out and the
// outputs closed as valid files.
void RunMerge(const RunOptions& options);
