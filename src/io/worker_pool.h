// A few threads that run jobs handed to them, for the compressed streams that
// cut their bytes into independent blocks: the owner starts jobs in order and
// waits for each in the same order, so the bytes keep theirs. While it waits,
// the owner may run queued jobs itself. Jobs and their completion travel through
// ClosableQueue, like everything else the threads of a run share.
#pragma once

#include <thread>
#include <vector>

#include "base/closable_queue.h"

class PoolJob {
 public:
  virtual ~PoolJob() = default;
  // Does the work as worker number `worker` (0 to Workers() - 1), so that
  // each thread can use state of its own. Must not throw: a job records its
  // own failure for the owner to find.
  virtual void Run(int worker) = 0;

 private:
  friend class WorkerPool;
  ClosableQueue<bool> done_{1};  // a token once it has run
  bool waited_ = true;           // the owner has taken the token of its last run
};

class WorkerPool {
 public:
  // With 1 thread or fewer, Start() runs each job at once in the owner's
  // thread. Throws the memory failure when a thread cannot be started.
  explicit WorkerPool(int threads);
  // Lets the jobs queued run, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many workers there are: the threads and the owner, the last one.
  int Workers() const { return static_cast<int>(threads_.size()) + 1; }
  // How many jobs keep every thread busy while the owner takes the oldest.
  size_t JobsInFlight() const { return 2 * threads_.size() + 1; }
  // Queues `job`, which must stay alive until Wait() has returned for it.
  void Start(PoolJob& job);
  // Returns once `job` has run.
  void Wait(PoolJob& job);
  // The same, running queued jobs until then: for an owner whose own work
  // can wait, not for one that others wait on.
  void WaitHelping(PoolJob& job);

 private:
  static void RunJob(PoolJob& job, int worker);
  void WorkLoop(int worker);

  ClosableQueue<PoolJob*> waiting_;
  std::vector<std::thread> threads_;
};
