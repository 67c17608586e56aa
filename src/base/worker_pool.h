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
  // thread. The threads start one at a time, when a job is started while
  // another is still under way: a stream that never has two jobs at once
  // (a gzip input of one member, a file of one job) runs them in the
  // owner's thread and costs no thread, so that a run of thousands of small
  // inputs does not start and end threads by the thousand.
  explicit WorkerPool(int threads);
  // Lets the jobs queued run, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many workers there may be: the threads and the owner, the last one.
  int Workers() const { return threads_wanted_ + 1; }
  // How many jobs keep every thread busy while the owner takes the oldest.
  size_t JobsInFlight() const { return 2 * static_cast<size_t>(threads_wanted_) + 1; }
  // Queues `job`, which must stay alive until Wait() has returned for it;
  // first starts one more thread, if there are fewer than asked for and an
  // earlier job has not been waited for. Throws the memory failure when
  // that thread cannot be started.
  void Start(PoolJob& job);
  // Returns once `job` has run.
  void Wait(PoolJob& job);
  // The same, running queued jobs until then: for an owner whose own work
  // can wait, not for one that others wait on.
  void WaitHelping(PoolJob& job);

 private:
  static void RunJob(PoolJob& job, int worker);
  void WorkLoop(int worker);

  int threads_wanted_;
  size_t unwaited_ = 0;  // jobs started and not yet waited for; the owner's alone
  ClosableQueue<PoolJob*> waiting_;
  std::vector<std::thread> threads_;
};
