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
#include "merge/merge_options.h"

class RecordEmitter {
 public:
  // Writes to `sinks`, naming each input in the tables by its label in
  // `sources`, which must outlive it; of the known inputs nothing is
  // written.
  RecordEmitter(const MergeSources& sources, const MergeSinks& sinks, const MergeOptions& options,
                MergeObserver* observer);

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
  size_t known_inputs_;
  MergeOptions options_;
  MergeObserver* observer_;
  NameCarrier names_;
  bool past_known_ = false;
  bool write_failed_ = false;
  bool flush_now_ = false;  // a huge text went straight out: the tables follow it
  KeySet written_names_;    // digests of the names written, with unique_names
  std::string suffixed_;    // the name as written, when it needed a suffix
};
