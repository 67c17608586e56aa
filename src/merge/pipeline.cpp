#include "merge/pipeline.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "merge/key_decider.h"

namespace {

// The ordering rule, in one place: takes the batches of `queue`, which
// arrive in any order, and hands them to `step` by sequence, holding early
// ones aside. At most `in_flight` batches exist, so their sequences differ
// by less than that and a ring of that size holds every early one.
// While none is there, `idle` may do other work, and tells whether it did.
template <class Step, class Idle>
void ForEachInOrder(ClosableQueue<KeyedBatch*>& queue, size_t in_flight, Step step, Idle idle) {
  std::vector<KeyedBatch*> early(in_flight, nullptr);
  uint64_t next = 0;
  for (;;) {
    std::optional<KeyedBatch*> batch = queue.TryPop();
    if (!batch && idle()) continue;
    if (!batch) batch = queue.Pop();
    if (!batch) return;
    early[(*batch)->sequence % in_flight] = *batch;
    for (;;) {
      KeyedBatch*& slot = early[next % in_flight];
      if (slot == nullptr || slot->sequence != next) break;
      KeyedBatch* ready = std::exchange(slot, nullptr);
      ++next;
      if (!step(*ready)) return;
    }
  }
}

// Two batches alternate inline (the splitter fills the next while handing
// one on); with threads, one for each thread of the run and two for the
// splitter to fill and the ordered stages to hold. More would let the stages overlap
// their waits on each other's hand-offs a little more, but each holds a
// piece (some 3.5 MB with short reads), and the peak memory is kept under
// half of seqkit's. Every queue can hold them all, so only taking a free
// batch ever waits for room.
size_t BatchCount(int threads) { return threads <= 1 ? 2 : static_cast<size_t>(threads) + 2; }

// The bytes of input in flight, in tokens of a MiB: a batch takes one for
// each MiB of its piece before it goes in, and gives them back once emitted,
// so that many threads with huge records hold no more than the budget (one
// record larger than it goes alone, once everything before it is out).
constexpr size_t kTokenBytes = size_t{1} << 20;
constexpr size_t kBudgetTokens = 64;

size_t TokensFor(const KeyedBatch& batch) {
  return std::min(kBudgetTokens, (batch.raw.size() + kTokenBytes - 1) / kTokenBytes);
}

// Runs a thread's loop so that nothing escapes it: whatever it throws (a
// queue that cannot grow, a failure outside a stage) stops the run.
template <class Loop>
void Guarded(StopSignal& stop, Loop loop) noexcept {
  try {
    loop();
  } catch (const VemoFailure& failure) {
    stop.Fail(failure);
  } catch (...) {
    stop.Fail(MemoryFailure(MemoryPlace::kSequences));
  }
}

}  // namespace

// The keying of one batch, on whichever thread of the pool is free.
class BatchPipeline::KeyJob : public PoolJob {
 public:
  KeyJob(BatchPipeline& pipeline, KeyedBatch& batch) : pipeline_(pipeline), batch_(batch) {}
  void Run(int /*worker*/) override { pipeline_.KeyAndHandOn(batch_); }
  const KeyedBatch& Batch() const { return batch_; }

 private:
  BatchPipeline& pipeline_;
  KeyedBatch& batch_;
};

BatchPipeline::BatchPipeline(int threads, size_t key_ranges, Stages stages, StopSignal& stop, WorkerPool& workers)
    : stages_(std::move(stages)),
      stop_(stop),
      inline_(threads <= 1),
      key_ranges_(key_ranges),
      free_(BatchCount(threads)),
      budget_(kBudgetTokens),
      to_emit_(BatchCount(threads)),
      watch_free_(stop, free_),
      watch_budget_(stop, budget_),
      watch_emit_(stop, to_emit_),
      workers_(workers) {
  for (size_t i = 0; i < kBudgetTokens; ++i) budget_.Push(true);
  for (size_t i = 0; i < BatchCount(threads); ++i) {
    pool_.push_back(std::make_unique<KeyedBatch>());
    pool_.back()->range_decided.resize(key_ranges);
    pool_.back()->range_failure.resize(key_ranges);
    free_.Push(pool_.back().get());
    key_jobs_.push_back(std::make_unique<KeyJob>(*this, *pool_.back()));
  }
  for (size_t range = 0; range < key_ranges; ++range) {
    to_decide_.push_back(std::make_unique<ClosableQueue<KeyedBatch*>>(BatchCount(threads)));
    watch_decide_.push_back(std::make_unique<WatchedBy>(stop, *to_decide_.back()));
  }
  if (inline_) return;
  try {
    deciding_threads_ = key_ranges;
    for (size_t range = 0; range < key_ranges; ++range) threads_.emplace_back(&BatchPipeline::DecideLoop, this, range);
    threads_.emplace_back(&BatchPipeline::EmitLoop, this);
  } catch (const std::system_error& error) {
    VemoFailure failure = ThreadFailure(error);
    stop_.Fail(failure);
    Join();
    throw failure;
  }
}

BatchPipeline::~BatchPipeline() {
  if (threads_.empty()) return;
  // Leaving early: nothing more will be submitted, and nothing after what
  // went wrong is wanted.
  free_.Abort();
  for (auto& queue : to_decide_) queue->Abort();
  to_emit_.Abort();
  WaitForKeying();
  Join();
}

BatchPipeline::KeyJob& BatchPipeline::JobOf(const KeyedBatch& batch) {
  for (const std::unique_ptr<KeyJob>& job : key_jobs_)
    if (&job->Batch() == &batch) return *job;
  return *key_jobs_.front();  // unreachable: every batch is one of pool_
}

void BatchPipeline::WaitForKeying() {
  for (const std::unique_ptr<KeyJob>& job : key_jobs_) workers_.Wait(*job);
}

void BatchPipeline::Join() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

KeyedBatch* BatchPipeline::Acquire() {
  std::optional<KeyedBatch*> batch = free_.Pop();
  if (!batch) return nullptr;
  // Emitted, so keyed long ago: this only lets the pool know it is done with.
  if (!inline_) workers_.Wait(JobOf(**batch));
  return *batch;
}

void BatchPipeline::Submit(KeyedBatch* batch) {
  batch->sequence = submitted_++;
  // Once the run has stopped, nothing more is emitted: what a splitter
  // still holds may be a record cut short.
  if (stop_.Stopped()) return;
  batch->tokens = TokensFor(*batch);
  for (size_t i = 0; i < batch->tokens; ++i)
    if (!budget_.Pop()) return;  // the run stopped meanwhile
  if (inline_) {
    Key(*batch);
    for (size_t range = 0; range < key_ranges_; ++range) DecideRange(*batch, range);
    Decided(*batch);
    Emit(*batch);
    return;
  }
  workers_.Start(JobOf(*batch));
}

void BatchPipeline::Finish() {
  if (inline_) return;
  WaitForKeying();
  for (auto& queue : to_decide_) queue->Close();
  Join();
}

// Keys the batch, makes room for every key range's decisions and hands
// each range its records.
void BatchPipeline::Key(KeyedBatch& batch) {
  bool routed = false;
  try {
    stages_.key(batch);
    batch.status.assign(batch.keys.size(), RecordStatus::kOtherShard);
    RouteToKeyRanges(batch, key_ranges_);
    routed = true;
  } catch (const VemoFailure& thrown) {
    batch.failure = thrown;
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
  if (!routed) batch.keys.clear();  // no room to decide any
  batch.ranges_left.store(key_ranges_, std::memory_order_relaxed);
}

// A failure stays with its batch, after the records before it (a batch
// that failed earlier still has its complete records decided).
void BatchPipeline::DecideRange(KeyedBatch& batch, size_t range) {
  size_t& decided = batch.range_decided[range];
  decided = 0;
  try {
    stages_.decide(batch, range, decided);
  } catch (const VemoFailure& thrown) {
    batch.range_failure[range] = thrown;
  } catch (const std::bad_alloc&) {
    batch.range_failure[range] = MemoryFailure(MemoryPlace::kSequences);
  }
}

// Once every key range has decided the batch: the records decided by all,
// and the first failure. Tells whether later batches matter.
bool BatchPipeline::Decided(KeyedBatch& batch) {
  batch.decided = batch.keys.size();
  for (size_t range = 0; range < key_ranges_; ++range) {
    batch.decided = std::min(batch.decided, batch.range_decided[range]);
    if (!batch.failure && batch.range_failure[range]) batch.failure = batch.range_failure[range];
  }
  return !batch.failure;
}

// Emits one batch and returns it to the pool; a failure, its own or its
// batch's, stops the run.
void BatchPipeline::Emit(KeyedBatch& batch) {
  try {
    stages_.emit(batch);
    if (batch.failure) stop_.Fail(*batch.failure);
  } catch (const VemoFailure& thrown) {
    stop_.Fail(thrown);
  } catch (...) {
    stop_.Fail(MemoryFailure(MemoryPlace::kSequences));
  }
  for (size_t i = 0; i < batch.tokens; ++i) budget_.Push(true);
  batch.tokens = 0;
  batch.Recycle();
  free_.Push(&batch);
}

// Every decide queue can hold every batch, so the hand-off never waits: a
// job of the shared pool must never wait on another.
void BatchPipeline::KeyAndHandOn(KeyedBatch& batch) {
  Guarded(stop_, [this, &batch] {
    if (stop_.Stopped()) return;  // nothing after the failure is wanted
    Key(batch);
    for (auto& queue : to_decide_)
      if (!queue->Push(&batch)) return;
  });
}

// A decider with no batch to decide runs a job of the shared pool as one of
// its guests (keying, compressing), so that the threads of the run's budget
// are never idle while there is work: with long records, deciding takes
// the deciders a small part of their time.
void BatchPipeline::DecideLoop(size_t range) {
  Guarded(stop_, [this, range] {
    auto idle = [this, range] { return workers_.RunQueued(static_cast<int>(range)); };
    ForEachInOrder(
        *to_decide_[range], pool_.size(),
        [this, range](KeyedBatch& batch) {
          // Read before the batch may move on: the last range to finish hands it on.
          bool failed_before = batch.failure.has_value();
          DecideRange(batch, range);
          bool go_on = !failed_before && !batch.range_failure[range];
          if (batch.ranges_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            go_on = Decided(batch) && go_on;
            return to_emit_.Push(&batch) && go_on;
          }
          return go_on;  // nothing after a failed batch is wanted
        },
        idle);
  });
  if (--deciding_threads_ == 0) to_emit_.Close();
}

void BatchPipeline::EmitLoop() {
  Guarded(stop_, [this] {
    ForEachInOrder(
        to_emit_, pool_.size(),
        [this](KeyedBatch& batch) {
          Emit(batch);
          return true;
        },
        [] { return false; });
  });
}
