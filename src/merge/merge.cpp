#include "merge/merge.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "merge/background_writer.h"
#include "merge/key_decider.h"
#include "merge/key_stage.h"
#include "merge/pipeline.h"
#include "merge/record_emitter.h"
#include "merge/splitter.h"

namespace {

// With threads, the writes to the files wait in a thread of their own; with
// many partitions, the emitting thread writes itself.
constexpr size_t kMaxBackgroundSinks = 16;

}  // namespace

// Threads that decide keys, each holding the sets of its key range, so that
// the sets grow a range at a time instead of all at once: two for every
// three threads of the budget, up to 10, the rest keying and compressing. On
// short records the deciders are the busiest threads, each waiting on memory
// for most of its keys (at 15 threads, 7 ranges kept them busy for 85% of
// the run and the keying threads for 42%); on long ones they are idle and
// run the pool's jobs. The workers hand each range only its own keys, so
// that more ranges cost the protein set nothing.
size_t KeyRangeCount(int threads) { return std::clamp<size_t>(static_cast<size_t>(threads) * 2 / 3, 1, 10); }

int DeciderThreadsFor(int threads) { return threads <= 1 ? 0 : static_cast<int>(KeyRangeCount(threads)); }

int SharedThreadsFor(int threads) {
  if (threads <= 1) return 0;
  return std::max(1, threads - static_cast<int>(KeyRangeCount(threads)));
}

size_t BlockBytesFor(int threads) {
  // With threads, smaller blocks save as much in the caches as their
  // hand-offs cost in system time (merge.h).
  return threads <= 1 ? size_t{256} << 10 : size_t{1} << 20;
}

size_t PieceBytesFor(size_t block_bytes) {
  constexpr size_t kBgzfBlockBytes = size_t{64} << 10;
  return block_bytes > 2 * kBgzfBlockBytes ? block_bytes - kBgzfBlockBytes : block_bytes;
}

void MergeStreams(const MergeSources& sources, const MergeSinks& sinks, const MergeOptions& options, StopSignal& stop,
                  MergeObserver* observer) {
  std::vector<ByteSink*> all = sinks.outputs;
  all.insert(all.end(), sinks.tables.begin(), sinks.tables.end());
  std::optional<BackgroundWriter> background;
  if (options.threads > 1 && all.size() <= kMaxBackgroundSinks) background.emplace(all, stop);
  MergeSinks written = sinks;  // through the background writer, if there is one
  if (background) {
    for (size_t i = 0; i < written.outputs.size(); ++i) written.outputs[i] = &background->Channel(i);
    for (size_t i = 0; i < written.tables.size(); ++i)
      written.tables[i] = &background->Channel(written.outputs.size() + i);
  }
  RecordEmitter emitter(sources, written, sinks, options, observer);
  std::optional<WorkerPool> own_workers;
  WorkerPool& workers = options.workers != nullptr ? *options.workers
                                                   : own_workers.emplace(SharedThreadsFor(options.threads),
                                                                         DeciderThreadsFor(options.threads));
  {
    size_t key_ranges = KeyRangeCount(options.threads);
    std::vector<std::unique_ptr<KeyDecider>> deciders;
    for (size_t range = 0; range < key_ranges; ++range)
      deciders.push_back(
          std::make_unique<KeyDecider>(sources.known, options.shard, KeyRange{.index = range, .count = key_ranges}));
    BatchPipeline pipeline(
        options.threads, key_ranges,
        {[&options, &sources](KeyedBatch& batch) {
           // A view of the label itself: a conditional with "" would make a
           // temporary string, gone before the view is read.
           std::string_view label =
               batch.input < sources.labels.size() ? std::string_view(sources.labels[batch.input]) : std::string_view();
           InputRole role = batch.input < sources.known ? InputRole::kKnown : InputRole::kMerged;
           if (options.paired) {
             std::string_view mate = batch.input + 1 < sources.labels.size()
                                         ? std::string_view(sources.labels[batch.input + 1])
                                         : std::string_view();
             ParseAndKeyPairs(batch, options, label, mate, role);
           } else {
             ParseAndKey(batch, options, label, role);
           }
         },
         [&deciders](KeyedBatch& batch, size_t range, size_t& decided) { deciders[range]->Decide(batch, decided); },
         [&emitter](KeyedBatch& batch) { emitter.Emit(batch); }},
        stop, workers);
    size_t read_bytes = options.read_bytes > 0 ? options.read_bytes : BlockBytesFor(options.threads);
    size_t batch_bytes = options.batch_bytes > 0 ? options.batch_bytes : PieceBytesFor(read_bytes);
    Threading threading = options.threads > 1 ? Threading::kOwnThread : Threading::kInline;
    try {
      if (options.paired) {
        // Each mate's files in a reader of its own, read in step.
        size_t pairs = sources.count / 2;
        auto mate = [&sources](size_t side) -> InputOpener {
          return [&sources, side](size_t pair) { return sources.open(2 * pair + side); };
        };
        InputReader first(pairs, mate(0), threading, read_bytes, options.front_room, stop);
        InputReader second(pairs, mate(1), threading, read_bytes, options.front_room, stop);
        SplitPairs(first, second, pairs, pipeline, observer, batch_bytes);
      } else {
        InputReader reader(sources.count, sources.open, threading, read_bytes, options.front_room, stop,
                           sources.open_early, &workers);
        SplitInputs(reader, pipeline, observer, batch_bytes);
      }
    } catch (const VemoFailure& failure) {
      stop.Fail(failure);
    } catch (const std::bad_alloc&) {
      stop.Fail(MemoryFailure(MemoryPlace::kSequences));
    }
    pipeline.Finish();
  }
  // Whatever stopped the run, the records accepted are written out; after
  // a failed write, only to the files that can be cut back.
  {
    try {
      emitter.Flush();
    } catch (const VemoFailure& failure) {
      stop.Fail(failure);
    } catch (const std::bad_alloc&) {
      stop.Fail(MemoryFailure(MemoryPlace::kSequences));
    }
  }
  emitter.Discard();
  if (background) background->Finish();
  if (!stop.Stopped()) {
    try {
      emitter.CloseFiles();
    } catch (const VemoFailure& failure) {
      stop.Fail(failure);
    }
  }
  if (stop.Stopped()) {
    emitter.CutBack();
    stop.ThrowIfStopped();
  }
}

void MergeStreams(size_t count, const InputOpener& open, ByteSink& out, const MergeOptions& options) {
  MergeSources sources{
      .count = count, .known = 0, .open = open, .open_early = nullptr, .labels = std::vector<std::string>(count)};
  StopSignal stop;
  MergeStreams(sources, MergeSinks{{&out}, {}}, options, stop);
}
