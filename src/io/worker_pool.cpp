#include "io/worker_pool.h"

#include <system_error>

#include "base/failure.h"

WorkerPool::WorkerPool(int threads) {
  if (threads <= 1) return;
  try {
    for (int worker = 0; worker < threads; ++worker) threads_.emplace_back(&WorkerPool::WorkLoop, this, worker);
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    FailOutOfMemory("Vemo");  // no room for a thread is no room
  }
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    ending_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Start(PoolJob& job) {
  if (threads_.empty()) {
    job.Run(Workers() - 1);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job.done_ = false;
    waiting_.push_back(&job);
  }
  queued_.notify_one();
}

void WorkerPool::Wait(PoolJob& job) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&job] { return job.done_; });
}

void WorkerPool::WaitHelping(PoolJob& job) {
  std::unique_lock lock(mutex_);
  while (!job.done_) {
    if (waiting_.empty()) {
      finished_.wait(lock);
    } else {
      RunOldest(lock, Workers() - 1);
    }
  }
}

void WorkerPool::RunOldest(std::unique_lock<std::mutex>& lock, int worker) {
  PoolJob* job = waiting_.front();
  waiting_.pop_front();
  ++running_;
  lock.unlock();
  job->Run(worker);
  lock.lock();
  --running_;
  job->done_ = true;
  finished_.notify_all();
}

void WorkerPool::WorkLoop(int worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    RunOldest(lock, worker);
  }
}
