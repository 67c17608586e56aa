// The stages a batch goes through once it is cut: its keys on any of the
// worker threads, then its decision and its emission, each on a thread of
// its own and strictly in the order the batches were submitted, so that the
// output is that of a single thread. Every hand-off is a ClosableQueue; the
// first failure aborts them all through the run's StopSignal.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/closable_queue.h"
#include "base/stop_signal.h"
#include "merge/batch.h"

class BatchPipeline {
 public:
  using Stage = std::function<void(KeyedBatch&)>;
  struct Stages {
    Stage key;     // parses and keys a batch; any thread
    Stage decide;  // in order, on one thread
    Stage emit;    // in order, on one thread
  };

  // With `threads` 1, every stage runs inline in Submit(). A failure thrown
  // by `key` or `decide` goes with its batch, so it is reported once what
  // came before is emitted; one thrown by `emit` stops the run.
  BatchPipeline(int threads, Stages stages, StopSignal& stop);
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
  void KeyLoop();
  void DecideLoop();
  void EmitLoop();
  void Key(KeyedBatch& batch);
  bool Decide(KeyedBatch& batch);
  void Emit(KeyedBatch& batch);
  void Join();

  Stages stages_;
  StopSignal& stop_;
  bool inline_;
  uint64_t submitted_ = 0;
  std::vector<std::unique_ptr<KeyedBatch>> pool_;
  ClosableQueue<KeyedBatch*> free_;
  ClosableQueue<KeyedBatch*> to_key_;
  ClosableQueue<KeyedBatch*> to_decide_;  // in any order: DecideLoop restores it
  ClosableQueue<KeyedBatch*> to_emit_;    // in submission order
  WatchedBy watch_free_, watch_key_, watch_decide_, watch_emit_;
  std::atomic<int> keying_threads_{0};
  std::vector<std::thread> threads_;
};
