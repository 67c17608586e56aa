// The non-redundant merge: every input's records in order, each written once
// per distinct key, under the name of its first occurrence.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstddef>
#include <functional>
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

struct VemoOptions {
  // Threads that compute keys; 1 runs the whole merge in the calling thread.
  // The output is the same for every count.
  int threads = 1;
};


// Merges `count` inputs, in order, into `out` and closes it. Throws
// VemoFailure on the first failure, after writing every record accepted
// before it.
void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, int revcomp,
                  const VemoOptions& options);

// Merges the files `inputs`, in order, into the file `output`. The output is
// opened first (after checking it is none of the inputs) and closed after the
// last input; every failure throws VemoFailure, after which the records
// accepted so far are still written out and the output closed as a valid
// file.
void Vemo(const std::vector<std::string>& inputs, int revcomp, const std::string& output,
          const VemoOptions& options = {});
