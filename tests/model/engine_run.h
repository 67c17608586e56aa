// The program's merge engine run in memory with the options of a ModelRun,
// its outputs and failure laid out as the model lays out its own; shared by
// the tests and the fuzzer.
#pragma once

#include <atomic>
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
  bool read_ahead = false;  // with threads, every input after the first opened early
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
  options.paired = run.paired;
  options.threads = setup.threads;
  options.batch_bytes = setup.batch_bytes;
  options.read_bytes = setup.read_bytes;
  options.front_room = setup.front_room;

  size_t partitions = run.partitions == 0 ? 1 : run.partitions;
  size_t outputs = run.paired ? 2 * partitions : partitions;
  std::vector<StringSink> sinks(outputs + (run.table ? partitions : 0));
  MergeSinks to;
  for (size_t i = 0; i < sinks.size(); ++i) (i < outputs ? to.outputs : to.tables).push_back(&sinks[i]);

  EngineResult result;
  // In paired mode each mate's files are opened in order by a reader of
  // their own, on a thread of its own: each side counts apart.
  size_t sides = run.paired ? 2 : 1;
  size_t next[2] = {0, 1};
  std::atomic<bool> in_order{true};
  auto source = [&](size_t i) -> std::unique_ptr<ByteSource> {
    if (setup.chopped) return std::make_unique<MemorySource>(inputs[i], setup.seed + static_cast<unsigned>(i));
    return std::make_unique<MemorySource>(inputs[i], setup.chunk);
  };
  // An input opened early counts as opened in its turn: the reader must
  // then take it instead of opening it again.
  std::vector<bool> early(inputs.size(), false);
  auto open = [&](size_t i) -> std::unique_ptr<ByteSource> {
    size_t& expected = next[i % sides];
    while (expected < inputs.size() && early[expected]) expected += sides;
    if (i != expected || early[i]) in_order = false;
    expected += sides;
    return source(i);
  };
  auto open_early = [&](size_t i) -> std::unique_ptr<ByteSource> {
    if (early[i] || i < next[0]) in_order = false;
    early[i] = true;
    return source(i);
  };
  MergeSources from{.count = inputs.size(), .known = run.known, .open = open, .open_early = nullptr, .labels = labels};
  if (setup.read_ahead) from.open_early = open_early;
  StopSignal stop;
  try {
    MergeStreams(from, to, options, stop);
  } catch (const VemoFailure& failure) {
    result.written.failure = failure.message();
  }
  result.opened_in_order = in_order;
  // After a run that succeeded, every input was opened: each side's count
  // is past its last.
  while (next[0] < inputs.size() && early[next[0]]) next[0] += sides;
  bool all_opened = next[0] == inputs.size() && (sides == 1 || next[1] == inputs.size() + 1);
  if (result.written.failure.empty() && !all_opened) result.opened_in_order = false;
  for (size_t i = 0; i < sinks.size(); ++i) {
    (i < outputs ? result.written.outputs : result.written.tables).push_back(sinks[i].text);
    if (result.written.failure.empty() && !sinks[i].closed) result.closed = false;
  }
  return result;
}
