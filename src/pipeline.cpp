#include "pipeline.h"

#include <new>
#include <system_error>

namespace {

// A batch that held a huge record gives its memory back once emitted.
constexpr size_t kKeptArenaBytes = size_t{64} << 20;

}  // namespace

BatchPipeline::BatchPipeline(int threads, Stage key, Stage decide, Stage emit)
    : key_(std::move(key)), decide_(std::move(decide)), emit_(std::move(emit)), inline_(threads <= 1) {
  // Two batches alternate inline; with threads, one for each worker, and a
  // few for the reader to fill and the two ordered stages to hold.
  size_t batches = inline_ ? 2 : static_cast<size_t>(threads) + 4;
  for (size_t i = 0; i < batches; ++i) {
    pool_.push_back(std::make_unique<KeyedBatch>());
    free_.push_back(pool_.back().get());
  }
  if (inline_) return;
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&BatchPipeline::KeyLoop, this);
    threads_.emplace_back(&BatchPipeline::DecideLoop, this);
    threads_.emplace_back(&BatchPipeline::EmitLoop, this);
  } catch (const std::system_error&) {
    Stop();
    VemoError(1, "Vemo");  // no room for a thread is no room
  }
}

BatchPipeline::~BatchPipeline() { Stop(); }

void BatchPipeline::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  key_ready_.notify_all();
  decide_ready_.notify_all();
  emit_ready_.notify_all();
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
    Decide(batch);
    Emit(batch);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    batch.keyed = false;
    ++outstanding_;
    to_key_.push_back(&batch);
    to_decide_.push_back(&batch);
  }
  key_ready_.notify_one();
}

void BatchPipeline::Finish() {
  std::unique_lock lock(mutex_);
  batch_free_.wait(lock, [this] { return failure_ || outstanding_ == 0; });
  if (failure_) throw *failure_;
}

// Waits until `queue` has a first batch that is `ready` for the stage,
// then takes it; null once the pipeline stops.
template <class Ready>
KeyedBatch* BatchPipeline::TakeOldest(std::condition_variable& wake, std::deque<KeyedBatch*>& queue, Ready ready) {
  std::unique_lock lock(mutex_);
  wake.wait(lock, [&] { return stopping_ || (!queue.empty() && ready()); });
  if (stopping_) return nullptr;
  KeyedBatch* batch = queue.front();
  queue.pop_front();
  return batch;
}

void BatchPipeline::KeyLoop() {
  for (;;) {
    KeyedBatch* batch = TakeOldest(key_ready_, to_key_, [] { return true; });
    if (batch == nullptr) return;
    key_(*batch);
    bool oldest;
    {
      std::lock_guard lock(mutex_);
      batch->keyed = true;
      oldest = to_decide_.front() == batch;
    }
    if (oldest) decide_ready_.notify_one();
  }
}

void BatchPipeline::DecideLoop() {
  for (;;) {
    KeyedBatch* batch = TakeOldest(decide_ready_, to_decide_, [this] { return to_decide_.front()->keyed; });
    if (batch == nullptr) return;
    bool go_on = Decide(*batch);
    {
      std::lock_guard lock(mutex_);
      to_emit_.push_back(batch);
    }
    emit_ready_.notify_one();
    if (!go_on) return;  // nothing after a failed batch is wanted
  }
}

void BatchPipeline::EmitLoop() {
  for (;;) {
    KeyedBatch* batch = TakeOldest(emit_ready_, to_emit_, [] { return true; });
    if (batch == nullptr) return;
    Emit(*batch);
    if (failure_) return;  // only this thread sets it
  }
}

// Decides a batch; a failure stays with the batch. Tells whether later
// batches matter.
bool BatchPipeline::Decide(KeyedBatch& batch) {
  try {
    decide_(batch);
  } catch (const VemoFailure& thrown) {
    batch.failure = thrown;
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure("Vemo");
  }
  return !batch.failure;
}

// Emits one batch and returns it to the pool; a failure, its own or its
// batch's, ends the run for Acquire() and Finish() to report.
void BatchPipeline::Emit(KeyedBatch& batch) {
  std::optional<VemoFailure> failure;
  try {
    emit_(batch);
    if (batch.failure) failure = batch.failure;
  } catch (const VemoFailure& thrown) {
    failure = thrown;
  } catch (const std::bad_alloc&) {
    failure = MemoryFailure("Vemo");
  }
  Recycle(batch);
  {
    std::lock_guard lock(mutex_);
    if (!inline_) --outstanding_;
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
  batch.status.clear();
  batch.decided = 0;
  batch.failure.reset();
  batch.keyed = false;
  if (batch.records.arena.capacity() > kKeptArenaBytes) batch.records.arena = ByteBuffer();
  if (batch.raw.capacity() > kKeptArenaBytes) batch.raw = ByteBuffer();
}
