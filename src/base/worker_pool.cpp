#include "base/worker_pool.h"

#include <system_error>

#include "base/failure.h"

namespace {

// More than the owners ever have in flight (JobsInFlight()), so that
// starting a job never waits.
constexpr size_t kQueuedJobs = 1024;

}  // namespace

WorkerPool::WorkerPool(int threads) : threads_wanted_(threads <= 1 ? 0 : threads), waiting_(kQueuedJobs) {
  threads_.reserve(static_cast<size_t>(threads_wanted_));  // so that starting one never moves the others
}

WorkerPool::~WorkerPool() {
  waiting_.Close();  // the threads take what is queued, then end
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::RunJob(PoolJob& job, int worker) {
  job.Run(worker);
  job.done_.Push(true);
}

void WorkerPool::Start(PoolJob& job) {
  if (unwaited_ > 0 && threads_.size() < static_cast<size_t>(threads_wanted_)) {
    try {
      threads_.emplace_back(&WorkerPool::WorkLoop, this, static_cast<int>(threads_.size()));
    } catch (const std::system_error& error) {
      FailToStartThread(error);
    }
  }
  job.waited_ = false;
  ++unwaited_;
  if (threads_.empty() || !waiting_.Push(&job)) RunJob(job, Workers() - 1);
}

// Only the owner starts and waits, so `waited_` is the owner's alone: a job
// may be waited for again (an owner ending waits for every job it started),
// and then Wait() returns at once.
void WorkerPool::Wait(PoolJob& job) {
  if (job.waited_) return;
  job.waited_ = true;
  --unwaited_;
  job.done_.Pop();
}

void WorkerPool::WaitHelping(PoolJob& job) {
  if (job.waited_) return;
  job.waited_ = true;
  --unwaited_;
  for (;;) {
    if (job.done_.TryPop()) return;
    std::optional<PoolJob*> other = waiting_.TryPop();
    if (!other) break;
    RunJob(**other, Workers() - 1);
  }
  job.done_.Pop();
}

void WorkerPool::WorkLoop(int worker) {
  while (std::optional<PoolJob*> job = waiting_.Pop()) RunJob(**job, worker);
}
