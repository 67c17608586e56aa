/*
 * Moves each job through its states under one mutex, which is let go while the job itself runs.
 * Start() runs the job at once if the pool has no thread, else queues it; whichever of WorkLoop(),
 * RunQueued(), RunIfQueued() or Wait() takes it off its queue under the lock is the one to run it.
 * A job run by a thread or guest ends with a signal on done_, which Wait() sleeps on.
 */
#include "base/worker_pool.h"

#include <algorithm>
#include <system_error>

WorkerPool::WorkerPool(int threads, int guests)
    : threads_wanted_(std::max(threads, 0)), guests_(std::max(guests, 0)), free_slots_(JobsInFlight()) {
  threads_.reserve(static_cast<size_t>(threads_wanted_));  // so that starting one never moves the others
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;  // the threads take what is queued, then end
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::TakeSlot() {
  std::lock_guard lock(mutex_);
  if (free_slots_ == 0) return false;
  --free_slots_;
  return true;
}

void WorkerPool::ReturnSlot() {
  std::lock_guard lock(mutex_);
  ++free_slots_;
}

void WorkerPool::RunJob(PoolJob& job, int worker) { job.Run(worker); }

PoolJob* WorkerPool::TakeNext() {
  std::deque<PoolJob*>& from = on_the_way_.empty() ? background_ : on_the_way_;
  if (from.empty()) return nullptr;
  PoolJob* job = from.front();
  from.pop_front();
  return job;
}

void WorkerPool::Unqueue(PoolJob& job) {
  // The job must still be queued, which the callers check under the lock they hold: erase() must
  // not be given end().
  std::deque<PoolJob*>& from = job.urgency_ == Urgency::kOnTheWay ? on_the_way_ : background_;
  from.erase(std::find(from.begin(), from.end(), &job));
}

void WorkerPool::Start(PoolJob& job, Urgency urgency) {
  std::unique_lock lock(mutex_);
  // A queued job counts as a thread taken: with 3 threads, 2 running and 1 queued, 2 + 1 >= 3 and
  // a fourth may start. unwaited_ does not count this job yet, so a lone job starts none.
  bool all_busy = busy_ + Queued() >= threads_.size();
  if (unwaited_ > 0 && all_busy && can_start_ && threads_.size() < static_cast<size_t>(threads_wanted_)) {
    try {
      threads_.emplace_back(&WorkerPool::WorkLoop, this, static_cast<int>(threads_.size()));
    } catch (const std::system_error&) {
      // Short of memory for a stack: the threads there are, or the owners
      // themselves, do the work, later but all of it.
      can_start_ = false;
    }
  }
  ++unwaited_;
  if (threads_.empty()) {
    // Marked done before it runs, as the owner is still inside this call; its Wait() then returns
    // without sleeping.
    job.state_ = PoolJob::State::kDone;
    lock.unlock();
    RunJob(job, Workers() - 1);
    return;
  }
  job.state_ = PoolJob::State::kQueued;
  job.urgency_ = urgency;
  (urgency == Urgency::kOnTheWay ? on_the_way_ : background_).push_back(&job);
  work_.notify_one();
}

void WorkerPool::PrepareState(WorkerStateMaker make) {
  std::lock_guard lock(mutex_);
  for (const KeptState& kept : states_)
    if (kept.kind == make) return;
  KeptState kept{.kind = make, .of_worker = {}};
  for (int i = 0; i < threads_wanted_ + guests_; ++i) kept.of_worker.push_back(make());
  states_.push_back(std::move(kept));
}

// The reference outlives the lock, even if a later PrepareState() moves the list, because each
// state is a heap object of its own.
WorkerState& WorkerPool::StateOf(int worker, WorkerStateMaker make) {
  std::lock_guard lock(mutex_);
  KeptState* kept = &states_.front();
  for (KeptState& each : states_)
    if (each.kind == make) kept = &each;
  return *kept->of_worker[static_cast<size_t>(worker)];
}

bool WorkerPool::HasRun(PoolJob& job) {
  std::lock_guard lock(mutex_);
  return job.state_ == PoolJob::State::kDone || job.state_ == PoolJob::State::kWaited;
}

bool WorkerPool::RunQueued(int guest) {
  if (guest < 0 || guest >= guests_) return false;
  std::unique_lock lock(mutex_);
  PoolJob* next = TakeNext();
  if (next == nullptr) return false;
  PoolJob& job = *next;
  job.state_ = PoolJob::State::kRunning;
  lock.unlock();
  // Guests are numbered after the threads wanted, not those started, so a thread started later
  // cannot share a guest's number.
  RunJob(job, threads_wanted_ + guest);
  lock.lock();
  job.state_ = PoolJob::State::kDone;
  done_.notify_all();
  return true;
}

bool WorkerPool::RunIfQueued(PoolJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state_ != PoolJob::State::kQueued) return false;
  Unqueue(job);
  // Done rather than waited for: the owner still has to call Wait(), which lowers unwaited_.
  job.state_ = PoolJob::State::kDone;
  lock.unlock();
  RunJob(job, Workers() - 1);
  return true;
}

void WorkerPool::Wait(PoolJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state_ == PoolJob::State::kWaited) return;  // an owner ending waits for every job it started
  --unwaited_;
  if (job.state_ == PoolJob::State::kQueued) {
    Unqueue(job);
    job.state_ = PoolJob::State::kWaited;
    lock.unlock();
    RunJob(job, Workers() - 1);
    return;
  }
  done_.wait(lock, [&job] { return job.state_ == PoolJob::State::kDone; });
  job.state_ = PoolJob::State::kWaited;
}

void WorkerPool::WorkLoop(int worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return ending_ || Queued() > 0; });
    PoolJob* next = TakeNext();
    // Null here means the pool is ending and both queues are empty, as the wait lets nothing else
    // through.
    if (next == nullptr) return;
    PoolJob& job = *next;
    job.state_ = PoolJob::State::kRunning;
    ++busy_;
    lock.unlock();
    RunJob(job, worker);
    lock.lock();
    --busy_;
    // Once the lock is next released, the owner may return from Wait() and destroy the job, so
    // nothing below touches it.
    job.state_ = PoolJob::State::kDone;
    done_.notify_all();
  }
}
