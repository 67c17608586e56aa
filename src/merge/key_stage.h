// The work done on the worker threads: a batch's piece of input parsed in
// place into records, and the key of each record computed.
#pragma once

#include <string_view>

#include "merge/batch.h"
#include "merge/merge_options.h"

// Keys by the strand `options.revcomp` says; with `options.full_header`,
// each record keeps its whole header line. `label` names the batch's input
// in a message. Memory that runs out, a malformed FASTQ record, or an input
// that does not start with a header, ends the run after the records parsed
// before it.
void ParseAndKey(KeyedBatch& batch, const MergeOptions& options, std::string_view label);
