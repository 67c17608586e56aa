#include "io/worker_pool.h"

#include <system_error>

#include "base/failure.h"

namespace {

// More than the owners ever have in flight (JobsInFlight()), so that
// starting a job never waits.
constexpr size_t kQueuedJobs = 1024;

}  // namespace

WorkerPool::WorkerPool(int threads) : waiting_(kQueuedJobs) {
  if (threads <= 1) return;
  try {
    for (int worker = 0; worker < threads; ++worker) threads_.emplace_back(&WorkerPool::WorkLoop, this, worker);
  } catch (const std::system_error&) {
    waiting_.Close();
    for (std::thread& thread : threads_) thread.join();
    FailOutOfMemory("Vemo");  // no room for a thread is no room
  }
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
  job.waited_ = false;
  if (threads_.empty() || !waiting_.Push(&job)) RunJob(job, Workers() - 1);
}

// Only the owner starts and waits, so `waited_` is the owner's alone: a job
// may be waited for again (an owner ending waits for every job it started),
// and then Wait() returns at once.
void WorkerPool::Wait(PoolJob& job) {
  if (job.waited_) return;
  job.waited_ = true;
  job.done_.Pop();
}

void WorkerPool::WaitHelping(PoolJob& job) {
  if (job.waited_) return;
  job.waited_ = true;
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
