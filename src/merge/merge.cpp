#include "merge/merge.h"

#include <memory>
#include <new>

#include "io/background_writer.h"
#include "merge/key_decider.h"
#include "merge/key_stage.h"
#include "merge/pipeline.h"
#include "merge/record_emitter.h"
#include "merge/splitter.h"

namespace {

// With threads, the writes to the files wait in threads of their own; with
// many partitions, the emitting thread writes itself rather than start a
// thread for each file.
constexpr size_t kMaxBackgroundWriters = 8;

std::vector<ByteSink*> InBackground(const std::vector<ByteSink*>& sinks, bool threaded, StopSignal& stop,
                                    std::vector<std::unique_ptr<BackgroundWriter>>& writers) {
  if (!threaded || sinks.size() > kMaxBackgroundWriters) return sinks;
  std::vector<ByteSink*> wrapped;
  for (ByteSink* sink : sinks) {
    writers.push_back(std::make_unique<BackgroundWriter>(*sink, stop));
    wrapped.push_back(writers.back().get());
  }
  return wrapped;
}

}  // namespace

void MergeStreams(const MergeSources& sources, const MergeSinks& sinks, const MergeOptions& options, StopSignal& stop,
                  MergeObserver* observer) {
  bool threaded = options.threads > 1;
  std::vector<std::unique_ptr<BackgroundWriter>> writers;
  EmitterSettings settings{options.revcomp, options.full_header, options.unique_names, options.partitioned,
                           sources.known};
  RecordEmitter emitter(InBackground(sinks.outputs, threaded, stop, writers),
                        InBackground(sinks.tables, threaded, stop, writers), sources.labels, settings, observer);
  {
    KeyDecider decider(sources.known, options.shard);
    BatchPipeline pipeline(options.threads,
                           {[&options, &sources](KeyedBatch& batch) {
                              std::string_view label =
                                  batch.input < sources.labels.size() ? sources.labels[batch.input] : "";
                              ParseAndKey(batch, options.revcomp, options.full_header, label);
                            },
                            [&decider](KeyedBatch& batch) { decider.Decide(batch); },
                            [&emitter](KeyedBatch& batch) { emitter.Emit(batch); }},
                           stop);
    InputReader reader(sources.count, sources.open, threaded ? Threading::kOwnThread : Threading::kInline,
                       options.read_bytes, stop);
    try {
      SplitInputs(reader, pipeline, observer, options.batch_bytes);
    } catch (const VemoFailure& failure) {
      stop.Fail(failure);
    } catch (const std::bad_alloc&) {
      stop.Fail(MemoryFailure("Vemo"));
    }
    pipeline.Finish();
  }
  stop.ThrowIfStopped();
  emitter.Close();
}

void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, const MergeOptions& options) {
  MergeSources sources{count, 0, open, std::vector<std::string>(count)};
  StopSignal stop;
  MergeStreams(sources, MergeSinks{{&out}, {}}, options, stop);
}
