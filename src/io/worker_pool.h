// A few threads that run jobs handed to them, for the compressed streams that
// cut their bytes into independent blocks: the owner starts jobs in order and
// waits for each in the same order, so the bytes keep theirs.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class PoolJob {
 public:
  virtual ~PoolJob() = default;
  // Does the work on the thread numbered `worker` (0 to threads - 1), so that
  // each thread can use state of its own. Must not throw: a job records its
  // own failure for the owner to find.
  virtual void Run(int worker) = 0;

 private:
  friend class WorkerPool;
  bool done_ = true;
};

class WorkerPool {
 public:
  // With 1 thread or fewer, Start() runs each job at once in the caller's
  // thread (as worker 0). Throws the memory failure when a thread cannot be
  // started.
  explicit WorkerPool(int threads);
  // Waits for the jobs under way, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many workers there are (1 when the caller does the work).
  int Workers() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }
  // Queues `job`, which must stay alive until Wait() has returned for it.
  void Start(PoolJob& job);
  // Returns once `job` has run.
  void Wait(PoolJob& job);

 private:
  void WorkLoop(int worker);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<PoolJob*> waiting_;
  int running_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};
