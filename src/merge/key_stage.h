// The work done on the worker threads: a batch's piece of input parsed in
// place into records, and the key of each record computed.
#pragma once

#include <string_view>

#include "merge/batch.h"
#include "merge/merge_options.h"

// What a batch's input is for: its keys only, or its records too.
enum class InputRole { kKnown, kMerged };

// Keys by the strand `options.revcomp` says; with `options.full_header`,
// each record keeps its whole header line, and, when the records of a
// merged input are written as FASTQ, its quality. `label` names the batch's
// input in a message. Memory that runs out, a malformed FASTQ record, an
// input that does not start with a header, or a FASTA input to be written
// as FASTQ, ends the run after the records parsed before it.
void ParseAndKey(KeyedBatch& batch, const MergeOptions& options, std::string_view label,
                 InputRole role = InputRole::kMerged);
