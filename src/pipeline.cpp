#include "pipeline.h"

#include <new>
#include <system_error>

namespace {

// A batch that held a huge record gives its memory back once consumed.
constexpr size_t kKeptArenaBytes = size_t{64} << 20;

}  // namespace

BatchPipeline::BatchPipeline(int threads, Stage key, Stage consume)
    : key_(std::move(key)), consume_(std::move(consume)), inline_(threads <= 1) {
  // Two batches alternate inline; with threads, enough for every worker to
  // have one while the reader fills another and the consumer drains one.
  size_t batches = inline_ ? 2 : 2 * static_cast<size_t>(threads) + 2;
  for (size_t i = 0; i < batches; ++i) {
    pool_.push_back(std::make_unique<KeyedBatch>());
    free_.push_back(pool_.back().get());
  }
  if (inline_) return;
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&BatchPipeline::KeyLoop, this);
    threads_.emplace_back(&BatchPipeline::ConsumeLoop, this);
  } catch (const std::system_error&) {
    Stop();
    VemoError(1, "Vemo");
  }
}

BatchPipeline::~BatchPipeline() { Stop(); }

void BatchPipeline::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  key_ready_.notify_all();
  consume_ready_.notify_all();
  batch_free_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

KeyedBatch& BatchPipeline::Acquire() {
  std::unique_lock lock(mutex_);
  batch_free_.wait(lock, [this] { return failure_ || !free_.empty(); });
  if (failure_) throw PipelineStopped{};
  KeyedBatch* batch = free_.front();
  free_.pop_front();
  return *batch;
}

void BatchPipeline::Submit(KeyedBatch& batch) {
  if (inline_) {
    key_(batch);
    Consume(batch);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    batch.keyed = false;
    to_key_.push_back(&batch);
    in_order_.push_back(&batch);
  }
  key_ready_.notify_one();
}

void BatchPipeline::Finish() {
  std::unique_lock lock(mutex_);
  batch_free_.wait(lock, [this] { return failure_ || in_order_.empty(); });
  if (failure_) throw *failure_;
}

void BatchPipeline::KeyLoop() {
  for (;;) {
    KeyedBatch* batch;
    {
      std::unique_lock lock(mutex_);
      key_ready_.wait(lock, [this] { return stopping_ || !to_key_.empty(); });
      if (stopping_) return;
      batch = to_key_.front();
      to_key_.pop_front();
    }
    key_(*batch);
    bool oldest;
    {
      std::lock_guard lock(mutex_);
      batch->keyed = true;
      oldest = in_order_.front() == batch;
    }
    if (oldest) consume_ready_.notify_one();
  }
}

void BatchPipeline::ConsumeLoop() {
  for (;;) {
    KeyedBatch* batch;
    {
      std::unique_lock lock(mutex_);
      consume_ready_.wait(lock, [this] { return stopping_ || (!in_order_.empty() && in_order_.front()->keyed); });
      if (stopping_) return;
      batch = in_order_.front();
    }
    Consume(*batch);
    if (failure_) return;  // only this thread sets it
  }
}

// Consumes one batch and returns it to the pool; a failure is kept for
// Acquire() and Finish() to report.
void BatchPipeline::Consume(KeyedBatch& batch) {
  std::optional<VemoFailure> failure;
  try {
    consume_(batch);
  } catch (const VemoFailure& thrown) {
    failure = thrown;
  } catch (const std::bad_alloc&) {
    failure = MemoryFailure("Vemo");
  }
  Recycle(batch);
  {
    std::lock_guard lock(mutex_);
    if (!inline_) in_order_.pop_front();
    if (failure) failure_ = std::move(failure);
    free_.push_back(&batch);
  }
  batch_free_.notify_all();
}

void BatchPipeline::Recycle(KeyedBatch& batch) {
  batch.raw.Clear();
  batch.records.Clear();
  batch.keys.clear();
  batch.reverse.clear();
  batch.failure.reset();
  batch.keyed = false;
  if (batch.records.arena.capacity() > kKeptArenaBytes) batch.records.arena = ByteBuffer();
  if (batch.raw.capacity() > kKeptArenaBytes) batch.raw = ByteBuffer();
}
