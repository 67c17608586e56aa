// The writing of decided records, in input order: kept records to the
// output (or to the output of their key's partition), every record's line to
// the cluster table. Owned by the one thread that emits.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffered_writer.h"
#include "base/byte_stream.h"
#include "fasta/fasta_parser.h"
#include "merge/batch.h"
#include "merge/key_set.h"
#include "merge/merge_observer.h"

struct EmitterSettings {
  bool revcomp = false;
  // Kept records are written under their header's whole line.
  bool full_header = false;
  // A name already written gets the first of _2, _3, ... not yet written.
  bool unique_names = false;
  // Outputs are partitions of the key space: a record goes to its key's.
  // The record names of a run must then not depend on an earlier run's
  // input, so a first record without a name of its own is refused.
  bool partitioned = false;
  // Inputs before this index are known files, of which nothing is written.
  size_t known_inputs = 0;
};

class RecordEmitter {
 public:
  // `tables` is empty or holds one table for each output; `labels` name
  // each input in the tables.
  RecordEmitter(const std::vector<ByteSink*>& outputs, const std::vector<ByteSink*>& tables,
                const std::vector<std::string>& labels, const EmitterSettings& settings, MergeObserver* observer);

  // Writes the batch's decided records. Throws a write failure.
  void Emit(const KeyedBatch& batch);
  // Writes out and closes the outputs and the tables. Throws a write failure.
  void Close();
  // After another failure: writes out what was accepted, unless one of its
  // own writes has failed, and reports nothing.
  void WriteOutAccepted() noexcept;
  // After a write elsewhere failed: nothing more is written anywhere.
  void Discard() noexcept;

 private:
  // Writes every buffer: the outputs' first, then the tables', so that a
  // table never lists as kept a record that did not reach its output. With
  // kWholePages each keeps what follows its output's last page boundary.
  enum class Flush { kAll, kWholePages };
  void FlushAll(Flush what = Flush::kAll);
  // The output, from 0, of the partition that holds `key`.
  size_t PartitionOf(const Digest& key) const;
  // Whether kept records go out as runs of their entries: to one output,
  // each under its own name.
  bool InRuns() const;
  void EmitInRuns(const KeyedBatch& batch, RecordCounts& counts);
  void EmitEach(const KeyedBatch& batch, RecordCounts& counts);
  void WriteRun(BufferedWriter& out, std::string_view run);
  void AfterWrite(BufferedWriter& out);
  std::string_view WrittenName(std::string_view name);
  void WriteRecord(BufferedWriter& out, std::string_view name, std::string_view header, std::string_view text);
  void WriteTableLine(BufferedWriter& table, const KeyedBatch& batch, size_t index, std::string_view name);

  std::vector<std::unique_ptr<BufferedWriter>> outputs_;
  std::vector<std::unique_ptr<BufferedWriter>> tables_;
  const std::vector<std::string>& labels_;
  EmitterSettings settings_;
  MergeObserver* observer_;
  NameCarrier names_;
  bool past_known_ = false;
  bool write_failed_ = false;
  bool flush_now_ = false;  // a huge text went straight out: the tables follow it
  KeySet written_names_;    // digests of the names written, with unique_names
  std::string suffixed_;    // the name as written, when it needed a suffix
};
