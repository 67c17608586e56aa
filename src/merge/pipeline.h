// The stages a batch goes through once it is cut: its keys on any of the
// run's shared threads (worker_pool.h), then its decision, by each key range on a thread of its
// own, and its emission on one more thread, both strictly in the order
// the batches were submitted, so that the output is that of a single thread.
// Every hand-off is a ClosableQueue; the first failure aborts them all
// through the run's StopSignal.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/closable_queue.h"
#include "base/stop_signal.h"
#include "base/worker_pool.h"
#include "merge/batch.h"

class BatchPipeline {
 public:
  using Stage = std::function<void(KeyedBatch&)>;
  // Decides the records of the batch whose keys are in key range `range`;
  // stores how many records, from the first, it decided before it throws.
  using RangeStage = std::function<void(KeyedBatch&, size_t range, size_t& decided)>;
  struct Stages {
    Stage key;          // parses and keys a batch; any thread
    RangeStage decide;  // in order, on the key range's own thread
    Stage emit;         // in order, on one thread
  };

  // With `threads` 1, every stage runs inline in Submit(), and `key_ranges`
  // must be 1. Otherwise the batches are keyed as jobs of `workers`, which
  // must outlive the pipeline, `threads` + 2 batches at most in flight. A
  // failure thrown by `key` or `decide` goes with its batch, so it is
  // reported once what came before is emitted; one thrown by `emit` stops
  // the run.
  BatchPipeline(int threads, size_t key_ranges, Stages stages, StopSignal& stop, WorkerPool& workers);
  // Stops the threads if Finish() was not called.
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // A batch to fill; blocks while all are in flight, which bounds memory.
  // Null once the run has stopped.
  KeyedBatch* Acquire();
  // Hands a batch from Acquire() on.
  void Submit(KeyedBatch* batch);
  // Lets every submitted batch through, then ends the threads.
  void Finish();

 private:
  class KeyJob;

  void KeyAndHandOn(KeyedBatch& batch);
  KeyJob& JobOf(const KeyedBatch& batch);
  void WaitForKeying();
  void DecideLoop(size_t range);
  void EmitLoop();
  void Key(KeyedBatch& batch);
  void DecideRange(KeyedBatch& batch, size_t range);
  bool Decided(KeyedBatch& batch);
  void Emit(KeyedBatch& batch);
  void Join();

  Stages stages_;
  StopSignal& stop_;
  bool inline_;
  size_t key_ranges_;
  uint64_t submitted_ = 0;
  std::vector<std::unique_ptr<KeyedBatch>> pool_;
  ClosableQueue<KeyedBatch*> free_;
  ClosableQueue<bool> budget_;  // the tokens of bytes in flight (pipeline.cpp)
  // One for each key range, in any order: DecideLoop restores it.
  std::vector<std::unique_ptr<ClosableQueue<KeyedBatch*>>> to_decide_;
  ClosableQueue<KeyedBatch*> to_emit_;  // in any order: EmitLoop restores it
  WatchedBy watch_free_, watch_budget_, watch_emit_;
  std::vector<std::unique_ptr<WatchedBy>> watch_decide_;
  std::atomic<size_t> deciding_threads_{0};
  WorkerPool& workers_;
  std::vector<std::unique_ptr<KeyJob>> key_jobs_;  // one for each batch of pool_, in its order
  std::vector<std::thread> threads_;
};
