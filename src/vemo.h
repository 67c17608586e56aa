// The non-redundant merge: every input's records in order, each written once
// per distinct key, under the name of its first occurrence.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"
#include "digest.h"
#include "input_reader.h"

// The seen-digest set: the key of every record written so far. Sixteen bytes
// per entry in one flat table, no per-entry allocation.
using DejaVuEntry = Digest;
using SeenSet = boost::unordered_flat_set<DejaVuEntry, DigestHash>;

// Whether `key` is in the set: 1 or 0.
int IsDejaVu(const SeenSet& set, const DejaVuEntry& key);

// Adds `key` unless present: 1 if it was added, 0 if it was already there.
// Memory that cannot be had ends the run through VemoError(1, "DejaVuAdd").
int DejaVuAdd(SeenSet& set, const DejaVuEntry& key);

// The duplicate test of one record: 1 when `text` is new (its key is then in
// the set), 0 when it is a duplicate. With `revcomp` the key is the same for
// a text and its reverse complement, in any letter case.
int DejaVuAddMd5(SeenSet& set, std::string_view text, int revcomp);

// One of `count` disjoint parts of the key space: the records whose key,
// its first eight bytes read as a little-endian number, modulo `count`, plus
// one, is `index`. The default holds every key.
struct Shard {
  uint32_t index = 1;
  uint32_t count = 1;
  bool Holds(const Digest& key) const;
};

struct VemoOptions {
  // Threads that compute keys; 1 runs the whole merge in the calling thread.
  // The output is the same for every count.
  int threads = 1;
  // Only records whose key falls in this shard are considered at all.
  Shard shard;
  // If not empty: a table of every record closed, with its key and fate.
  std::string clusters;
  // FASTA files whose keys count as seen before the inputs are read.
  std::vector<std::string> known;
  // Progress and a summary on standard error (meant for a terminal).
  bool progress = false;
  // Input is cut into pieces of about this size at header lines, each parsed
  // and keyed apart (small values let tests cut between every record).
  size_t batch_bytes = size_t{1} << 18;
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

// Merges the sources into `out` (and the table into `clusters`, if given),
// then closes them. Throws VemoFailure on the first failure, after writing
// every record accepted before it.
void MergeStreams(const MergeSources& sources, ByteSink& out, ByteSink* clusters, int revcomp,
                  const VemoOptions& options);

// The same without known inputs or table.
void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, int revcomp,
                  const VemoOptions& options);

// Merges the files `inputs`, in order, into the file `output`. The outputs
// are opened first (after checking that none is an input or another output)
// and closed after the last input; every failure throws VemoFailure, after
// which the records accepted so far are still written out and the outputs
// closed as valid files.
void Vemo(const std::vector<std::string>& inputs, int revcomp, const std::string& output,
          const VemoOptions& options = {});
