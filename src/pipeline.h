// Batches of records on their way through the merge: keys are computed on
// worker threads, and one thread consumes the batches strictly in the order
// they were submitted, so the output is that of a single thread.
#pragma once

#include <condition_variable>
#include <cstddef>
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
  size_t input = 0;          // the input all its records come from
  // The failure that ends the run once this batch's records are consumed:
  // a read error, a decompressor that failed, memory that ran out.
  std::optional<VemoFailure> failure;
  bool keyed = false;
};

// Thrown by Acquire() once the consumer has stopped on a failure; Finish()
// then reports that failure.
struct PipelineStopped {};

class BatchPipeline {
 public:
  using Stage = std::function<void(KeyedBatch&)>;

  // `key` fills a batch's keys (any thread); `consume` takes batches in
  // order (one thread) and may throw VemoFailure. With one thread both run
  // inline in Submit().
  BatchPipeline(int threads, Stage key, Stage consume);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // A batch to fill; blocks while all are in flight, which bounds memory.
  // Throws PipelineStopped once the consumer has failed.
  KeyedBatch& Acquire();
  // Hands a filled batch on; it must have come from Acquire().
  void Submit(KeyedBatch& batch);
  // Waits until every submitted batch is consumed. Throws the consumer's
  // failure, if it had one.
  void Finish();

 private:
  void Stop();
  void KeyLoop();
  void ConsumeLoop();
  void Consume(KeyedBatch& batch);
  void Recycle(KeyedBatch& batch);

  Stage key_;
  Stage consume_;
  bool inline_;
  std::vector<std::unique_ptr<KeyedBatch>> pool_;
  std::mutex mutex_;
  std::condition_variable key_ready_;      // a batch waits for its keys
  std::condition_variable consume_ready_;  // the oldest batch has its keys
  std::condition_variable batch_free_;     // a batch came back, or failure
  std::deque<KeyedBatch*> free_;
  std::deque<KeyedBatch*> to_key_;
  std::deque<KeyedBatch*> in_order_;
  std::optional<VemoFailure> failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
