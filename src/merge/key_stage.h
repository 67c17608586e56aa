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

// The same for a batch of pairs (MergeOptions::paired): each mate's piece
// parsed apart (a FASTA mate with every header a record, named by its own
// word), `label1` and `label2` naming mate 1's input and mate 2's. Pair I is
// record I of both; the pairs are checked in order, and the first whose
// mates differ in name (a trailing /1 and /2 dropped), or the first record
// of one mate without the other's, ends the run with the pairs before it;
// a malformed record, a refused start, or a FASTA mate of a FASTQ output, ends it there, as for
// one input. A pair's key is the MD5 of mate 1's text, a newline (a byte no
// text holds) and mate 2's; with `options.revcomp`, of the smaller in byte
// order of F(m1) "\n" F(m2) and F(m2) "\n" F(m1), F as for one record (see
// digest.h), so that a fragment read from either strand, its mates swapped,
// has one key; `reverse` tells the second was taken.
void ParseAndKeyPairs(KeyedBatch& batch, const MergeOptions& options, std::string_view label1, std::string_view label2,
                      InputRole role);
