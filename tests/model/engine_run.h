// The program's merge engine run in memory with the options of a ModelRun,
// its outputs and failure laid out as the model lays out its own; shared by
// the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/stop_signal.h"
#include "merge/merge.h"
#include "model/fakes.h"
#include "model/merge_model.h"

// How the engine reads and cuts what it merges; none of it may change what
// it writes.
struct EngineSetup {
  int threads = 1;
  size_t batch_bytes = 0;  // 0: the engine's own
  size_t read_bytes = 0;   // 0: the engine's own
  size_t front_room = MergeOptions().front_room;
  size_t chunk = 0;      // bytes a read delivers at most (0: as many as asked for)
  bool chopped = false;  // reads of random sizes from 1 to 9, from `seed`
  unsigned seed = 0;
};

struct EngineResult {
  ModelResult written;
  bool closed = true;           // every sink, after a run that succeeded
  bool opened_in_order = true;  // each input opened once, in order
};

inline EngineResult RunEngine(const std::vector<std::string>& inputs, const std::vector<std::string>& labels,
                              const ModelRun& run, const EngineSetup& setup) {
  MergeOptions options;
  options.revcomp = run.revcomp;
  options.full_header = run.full_header;
  options.unique_names = run.unique_names;
  options.shard = Shard{run.shard_index, run.shard_count};
  options.partitioned = run.partitions > 0;
  options.output_format = run.fastq_output ? SequenceFormat::kFastq : SequenceFormat::kFasta;
  options.threads = setup.threads;
  options.batch_bytes = setup.batch_bytes;
  options.read_bytes = setup.read_bytes;
  options.front_room = setup.front_room;

  size_t outputs = run.partitions == 0 ? 1 : run.partitions;
  std::vector<StringSink> sinks(outputs + (run.table ? outputs : 0));
  MergeSinks to;
  for (size_t i = 0; i < sinks.size(); ++i) (i < outputs ? to.outputs : to.tables).push_back(&sinks[i]);

  EngineResult result;
  size_t next = 0;
  MergeSources from{inputs.size(), run.known,
                    [&](size_t i) -> std::unique_ptr<ByteSource> {
                      if (i != next++) result.opened_in_order = false;
                      if (setup.chopped)
                        return std::make_unique<MemorySource>(inputs[i], setup.seed + static_cast<unsigned>(i));
                      return std::make_unique<MemorySource>(inputs[i], setup.chunk);
                    },
                    labels};
  StopSignal stop;
  try {
    MergeStreams(from, to, options, stop);
  } catch (const VemoFailure& failure) {
    result.written.failure = failure.message();
  }
  if (result.written.failure.empty() && next != inputs.size()) result.opened_in_order = false;
  for (size_t i = 0; i < sinks.size(); ++i) {
    (i < outputs ? result.written.outputs : result.written.tables).push_back(sinks[i].text);
    if (result.written.failure.empty() && !sinks[i].closed) result.closed = false;
  }
  return result;
}
