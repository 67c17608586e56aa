// Batches of records on their way through the merge: parsed and keyed on
// worker threads, then decided (the set of keys) and emitted (output, table)
// each by one thread, strictly in the order they were submitted, so the
// output is that of a single thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "digest.h"
#include "failure.h"
#include "fasta_parser.h"

struct KeyedBatch {
  // A piece of one input that starts at a header line or at the input's
  // start and ends before a header line or at the input's end; parsed into
  // `records` off the reading thread.
  ByteBuffer raw;
  RecordBatch records;
  std::vector<Digest> keys;     // one per record, once computed
  std::vector<bool> reverse;    // whether each key was taken from the reverse strand
  std::vector<uint8_t> status;  // what the decision made of each record
  size_t decided = 0;           // records with a status (fewer if deciding failed)
  size_t input = 0;             // the input all its records come from
  // The failure that ends the run once this batch's decided records are
  // emitted: a read error, a decompressor that failed, memory that ran out.
  std::optional<VemoFailure> failure;
  bool keyed = false;
};

// Thrown by Acquire() once the run has stopped on a failure; Finish() then
// reports that failure.
struct PipelineStopped {};

class BatchPipeline {
 public:
  using Stage = std::function<void(KeyedBatch&)>;

  // `key` parses and keys a batch (any thread); `decide` and then `emit`
  // take the batches in order, each on one thread. A failure thrown by
  // `decide` goes with its batch, so it is reported after what came before;
  // one thrown by `emit` ends the run. With one thread all run inline in
  // Submit().
  BatchPipeline(int threads, Stage key, Stage decide, Stage emit);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // A batch to fill; blocks while all are in flight, which bounds memory.
  // Throws PipelineStopped once the run has failed.
  KeyedBatch& Acquire();
  // Hands a filled batch on; it must have come from Acquire().
  void Submit(KeyedBatch& batch);
  // Waits until every submitted batch is emitted. Throws the run's failure,
  // if it had one.
  void Finish();

 private:
  void Stop();
  template <class Ready>
  KeyedBatch* TakeOldest(std::condition_variable& wake, std::deque<KeyedBatch*>& queue, Ready ready);
  void KeyLoop();
  void DecideLoop();
  void EmitLoop();
  bool Decide(KeyedBatch& batch);
  void Emit(KeyedBatch& batch);
  void Recycle(KeyedBatch& batch);

  Stage key_;
  Stage decide_;
  Stage emit_;
  bool inline_;
  std::vector<std::unique_ptr<KeyedBatch>> pool_;
  std::mutex mutex_;
  std::condition_variable key_ready_;     // a batch waits for its keys
  std::condition_variable decide_ready_;  // the oldest batch has its keys
  std::condition_variable emit_ready_;    // a batch was decided
  std::condition_variable batch_free_;    // a batch came back, or failure
  std::deque<KeyedBatch*> free_;
  std::deque<KeyedBatch*> to_key_;
  std::deque<KeyedBatch*> to_decide_;  // in submission order
  std::deque<KeyedBatch*> to_emit_;    // in submission order
  size_t outstanding_ = 0;             // submitted, not yet back in free_
  std::optional<VemoFailure> failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
