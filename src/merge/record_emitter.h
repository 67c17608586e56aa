// The writing of decided records, in input order: kept records to the
// output, every record's line to the cluster table. Owned by the one
// thread that emits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta_parser.h"
#include "io/buffered_writer.h"
#include "io/byte_stream.h"
#include "merge/batch.h"
#include "merge/merge_observer.h"

class RecordEmitter {
 public:
  // `labels` name each input in the table; inputs before `known_inputs`
  // are known files, of which nothing is written.
  RecordEmitter(ByteSink& out, ByteSink* table, bool revcomp, const std::vector<std::string>& labels,
                size_t known_inputs, MergeObserver* observer);

  // Writes the batch's decided records. Throws a write failure.
  void Emit(const KeyedBatch& batch);
  // Writes out and closes the output and the table. Throws a write failure.
  void Close();

 private:
  void WriteRecord(std::string_view name, std::string_view text);
  void WriteTableLine(const KeyedBatch& batch, size_t index, std::string_view name);

  BufferedWriter out_;
  std::optional<BufferedWriter> table_;
  bool revcomp_;
  const std::vector<std::string>& labels_;
  size_t known_inputs_;
  MergeObserver* observer_;
  NameCarrier names_;
  bool past_known_ = false;
};
