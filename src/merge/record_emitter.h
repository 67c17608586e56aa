// The writing of decided records, in input order: kept records to the
// output (or to the output of their key's partition), every record's line to
// the cluster table. Owned by the one thread that emits. After a failure it
// cuts the files back so that each table lists as kept exactly the records
// its output holds (cut_back.h).
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffered_writer.h"
#include "base/byte_stream.h"
#include "fasta/fasta_parser.h"
#include "merge/batch.h"
#include "merge/cut_back.h"
#include "merge/key_set.h"
#include "merge/merge_observer.h"
#include "merge/merge_options.h"

class RecordEmitter {
 public:
  // Writes through `written` into `files`: the same sinks, or channels to
  // them (background_writer.h). Names each input in the tables by its label
  // in `sources`, which must outlive it; of the known inputs nothing is
  // written.
  RecordEmitter(const MergeSources& sources, const MergeSinks& written, const MergeSinks& files,
                const MergeOptions& options, MergeObserver* observer);
  // Writes straight into `files`.
  RecordEmitter(const MergeSources& sources, const MergeSinks& files, const MergeOptions& options,
                MergeObserver* observer)
      : RecordEmitter(sources, files, files, options, observer) {}

  // Writes the batch's decided records. Throws a write failure.
  void Emit(const KeyedBatch& batch);
  // Writes out what is buffered. Throws a write failure.
  void Flush();
  // Whether a write through it has failed: nothing more may then be written.
  bool WriteFailed() const { return write_failed_; }
  // Drops what is buffered.
  void Discard() noexcept;
  // Once everything written has reached the files: closes them, those that
  // can be cut back last, so that a failure in closing the others can still
  // be matched. Throws a write failure.
  void CloseFiles();
  // Flush(), then CloseFiles(): for files written straight.
  void Close() {
    Flush();
    CloseFiles();
  }
  // After a failure, once nothing more reaches the files: each finishes
  // what it was given as far as it can, and each output and its table are
  // cut back to where they agree. Reports nothing.
  void CutBack() noexcept;

 private:
  // One file and the buffer in front of it.
  struct Slot {
    std::unique_ptr<BufferedWriter> writer;
    ByteSink* written = nullptr;  // what the buffer is written to
    ByteSink* file = nullptr;
    bool cuttable = false;
    size_t pair = 0;     // the output's place, or its table's
    bool table = false;  // a table, not an output
  };

  // Writes every buffer: first those of the files that can be cut back,
  // then those of the others, so that a file that cannot is never ahead of
  // its partner; a gzip file whose partner cannot be cut commits its blocks
  // in between. Notes a mark first: it is called between records. With
  // kWholePages each keeps what follows its output's last page boundary.
  enum class Upto { kAll, kWholePages };
  void FlushAll(Upto what = Upto::kAll);
  // The first part of FlushAll, before a text written straight out.
  void FlushCuttable();
  void NoteMarks();
  // Runs `write`, noting a write failure it throws.
  template <class Write>
  void Guarded(Write write);
  // The partition, from 0, that holds `key`.
  size_t PartitionOf(const Digest& key) const;
  // Outputs of each partition: two in paired mode, mate 1's then mate 2's.
  size_t OutputsPerPartition() const { return options_.paired ? 2 : 1; }
  // The table an output is cut back with: its partition's, for mate 1's
  // output (mate 2's is cut back with mate 1's); null for none.
  const Slot* TableCutWith(size_t output) const;
  // Whether kept records go out as runs of their entries: to one output,
  // each under its own name.
  bool InRuns() const;
  void EmitInRuns(const KeyedBatch& batch, RecordCounts& counts);
  void EmitEach(const KeyedBatch& batch, RecordCounts& counts);
  void EmitPairs(const KeyedBatch& batch, RecordCounts& counts);
  void WriteRun(BufferedWriter& out, std::string_view run, size_t records);
  void AfterWrite(BufferedWriter& out);
  // With unique names, the names of a known file count as written.
  void NoteKnownNames(const KeyedBatch& batch);
  std::string_view WrittenName(std::string_view name, size_t partition);
  // Whether no record of the partition was written under `name`, in any
  // ASCII case, and no known file holds it; if so, it now is.
  bool TakeName(std::string_view name, size_t partition);
  // As FASTA, or as FASTQ with `quality`.
  void WriteRecord(size_t partition, std::string_view name, std::string_view header, std::string_view text,
                   std::string_view quality);
  void WriteTableLine(BufferedWriter& table, const KeyedBatch& batch, size_t index, std::string_view name);

  std::vector<Slot> outputs_;
  std::vector<Slot> tables_;  // none, or one for each output
  std::vector<Slot*> cuttable_, commit_, others_;
  std::vector<std::vector<RecordMark>> marks_;  // for each output
  std::vector<uint64_t> kept_;                  // records written to each output
  const std::vector<std::string>& labels_;
  size_t known_inputs_;
  MergeOptions options_;
  MergeObserver* observer_;
  NameCarrier names_;
  bool past_known_ = false;
  bool write_failed_ = false;
  bool flush_now_ = false;  // a huge text went straight out: the tables follow it
  // With unique names: the digests of the names written to each output,
  // and of the known files' names, in lower case.
  std::vector<std::unique_ptr<KeySet>> written_names_;
  std::unique_ptr<KeySet> known_names_;
  // For each output, the suffix to try first for a name that needed one, by
  // the digest of the name in lower case: every smaller one is taken for
  // good, so many records of one name cost one try each, not one for every
  // record before them.
  std::vector<boost::unordered_flat_map<Digest, uint64_t, DigestHash>> next_suffix_;
  NameCarrier known_file_names_;  // within one known file
  size_t known_file_ = SIZE_MAX;
  std::string folded_;    // a name in lower case
  std::string suffixed_;  // the name as written, when it needed a suffix
};
