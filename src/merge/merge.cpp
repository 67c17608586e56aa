#include "merge/merge.h"

#include <optional>

#include "io/background_writer.h"
#include "merge/key_decider.h"
#include "merge/key_stage.h"
#include "merge/pipeline.h"
#include "merge/record_emitter.h"
#include "merge/splitter.h"

void MergeStreams(const MergeSources& sources, ByteSink& out, ByteSink* table, const MergeOptions& options,
                  StopSignal& stop, MergeObserver* observer) {
  bool threaded = options.threads > 1;
  // With threads, the writes to the files wait in threads of their own.
  std::optional<BackgroundWriter> background_out, background_table;
  if (threaded) background_out.emplace(out, stop);
  if (threaded && table != nullptr) background_table.emplace(*table, stop);
  RecordEmitter emitter(background_out ? *background_out : out, background_table ? &*background_table : table,
                        options.revcomp, sources.labels, sources.known, observer);
  {
    KeyDecider decider(sources.known, options.shard);
    BatchPipeline pipeline(options.threads,
                           {[&options](KeyedBatch& batch) { ParseAndKey(batch, options.revcomp); },
                            [&decider](KeyedBatch& batch) { decider.Decide(batch); },
                            [&emitter](KeyedBatch& batch) { emitter.Emit(batch); }},
                           stop);
    InputReader reader(sources.count, sources.open, threaded ? Threading::kOwnThread : Threading::kInline,
                       options.read_bytes, stop);
    try {
      SplitInputs(reader, pipeline, observer, options.batch_bytes);
    } catch (const VemoFailure& failure) {
      stop.Fail(failure);
    }
    pipeline.Finish();
  }
  stop.ThrowIfStopped();
  emitter.Close();
}

void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, const MergeOptions& options) {
  MergeSources sources{count, 0, open, std::vector<std::string>(count)};
  StopSignal stop;
  MergeStreams(sources, out, nullptr, options, stop);
}
