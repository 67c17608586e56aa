// The merge's rules as the README states them, worked out from scratch: a
// line reader of its own for FASTA and FASTQ, case folding and reverse
// complements from a table of its own, MD5 through OpenSSL's EVP calls. It
// shares no code with the program, so that the program is held to the rules
// and not to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ModelRun {
  bool revcomp = false;
  bool full_header = false;
  bool unique_names = false;
  bool table = false;  // --clusters
  // --shard index/count; a count of 1 holds every key.
  uint32_t shard_index = 1;
  uint32_t shard_count = 1;
  // --partitions: this many outputs, each with its table; 0 for one output.
  uint32_t partitions = 0;
  size_t known = 0;           // the first `known` inputs are --known files
  bool fastq_output = false;  // an output named .fq: records with their qualities
  // --paired: inputs 2I and 2I + 1 are mates (the known ones too), and each
  // partition (or the one output) has two outputs, mate 1's then mate 2's.
  bool paired = false;
};

struct ModelResult {
  std::vector<std::string> outputs;  // one, or one per partition
  std::vector<std::string> tables;   // one per output, or none
  std::string failure;               // the message that ends a failed run
};

// What a run over `inputs` writes; `labels` name them in the tables and
// messages.
ModelResult ModelMerge(const std::vector<std::string>& inputs, const std::vector<std::string>& labels,
                       const ModelRun& run);

// The key of a sequence text as the table writes it: 32 lowercase hex digits.
std::string ModelKey(std::string_view text, bool revcomp);
