// The threads a run shares for the work it can cut into independent jobs:
// the keying of batches, the blocks of BGZF files read and written, the
// stretches of large reads. Every owner starts its jobs and waits for each
// in its own order, so its bytes keep theirs; any number of owners, on any
// threads, share the one pool, so that a run of many outputs still has only
// the threads it was given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Whether a job holds up the run until it is done (keying, reading) or may
// wait while those go first (compressing an output, whose blocks queue
// within the pool's slots).
enum class Urgency { kOnTheWay, kBackground };

class PoolJob {
 public:
  virtual ~PoolJob() = default;
  // Does the work as worker number `worker` (0 to Workers() - 1), so that
  // each thread can use state of its own. Must not throw: a job records its
  // own failure for the owner to find.
  virtual void Run(int worker) = 0;

 private:
  friend class WorkerPool;
  enum class State {
    kWaited,   // never started, or its last run taken by the owner
    kQueued,   // waiting for a thread
    kRunning,  // on a thread
    kDone,     // run, not yet waited for
  };
  State state_ = State::kWaited;  // under the pool's lock
  Urgency urgency_ = Urgency::kOnTheWay;
};

// What a thread of the pool keeps for one kind of job (a compressor's
// tables), made once for the run rather than once for each owner.
class WorkerState {
 public:
  virtual ~WorkerState() = default;
};
// Makes the state of one kind; it also names the kind.
using WorkerStateMaker = std::unique_ptr<WorkerState> (*)();

class WorkerPool {
 public:
  // Up to `threads` threads, 0 for none: then Start() runs each job at once
  // in the owner's thread. The threads start one at a time, when a job is
  // started while another is still under way and every thread is busy: a
  // stream that never has two jobs at once (a gzip input of one member, a
  // file of one job) runs them in the owner's thread and costs no thread,
  // so that a run of thousands of small inputs starts none.
  //
  // `guests` threads of the caller's own (the deciders of a run), each with
  // a worker number of its own, may run queued jobs while they have nothing
  // else to do (RunQueued()).
  explicit WorkerPool(int threads, int guests = 0);
  // Lets the jobs queued run, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many workers there may be: the threads, the guests, then the owners,
  // which share the last number (each owner keeps its own state for it).
  int Workers() const { return threads_wanted_ + guests_ + 1; }
  // How many jobs keep every thread and guest busy while an owner takes the
  // oldest: what one owner alone may have under way.
  size_t JobsInFlight() const { return 2 * static_cast<size_t>(threads_wanted_ + guests_) + 1; }
  // One of the JobsInFlight() slots that every owner together shares, for a
  // job queued or under way, given back when it has run: false when all are
  // taken. So the bytes waiting for the threads stay within one budget
  // however many owners there are.
  bool TakeSlot();
  void ReturnSlot();
  // Queues `job`, which must stay alive until Wait() has returned for it;
  // first starts one more thread, if there are fewer than asked for and
  // every one is busy while an earlier job has not been waited for (a
  // thread that cannot be started is done without: the job waits for
  // another, or for its owner). From any thread.
  void Start(PoolJob& job, Urgency urgency = Urgency::kOnTheWay);
  // Makes the state of `make`'s kind for every thread that has none yet;
  // once for each kind is enough, and later calls cost little. Throws
  // std::bad_alloc when it cannot.
  void PrepareState(WorkerStateMaker make);
  // The state of `make`'s kind that thread `worker` keeps, prepared before:
  // for a job running as that worker, never as the owners' number.
  WorkerState& StateOf(int worker, WorkerStateMaker make);
  // Whether `job` has run since it was last started; for its owner.
  bool HasRun(PoolJob& job);
  // Runs `job` in the caller's thread, as the last worker, if no thread has
  // taken it yet, and tells whether it did: for an owner whose oldest job is
  // under way, to do its later ones meanwhile.
  bool RunIfQueued(PoolJob& job);
  // Runs the oldest job queued, if there is one, as worker number
  // `guest` among the guests: false if there was none (or the pool has no
  // such guest).
  bool RunQueued(int guest);
  // Returns once `job` has run: in the caller's thread, as the last worker,
  // if no thread has taken it yet.
  void Wait(PoolJob& job);

 private:
  static void RunJob(PoolJob& job, int worker);
  size_t Queued() const { return on_the_way_.size() + background_.size(); }
  // The next job for a thread: those on the way first, each kind in order.
  PoolJob* TakeNext();
  void Unqueue(PoolJob& job);
  void WorkLoop(int worker);

  int threads_wanted_;
  int guests_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job queued, or the pool ending
  std::condition_variable done_;  // a job run on a thread
  std::deque<PoolJob*> on_the_way_;
  std::deque<PoolJob*> background_;
  size_t unwaited_ = 0;  // jobs started and not yet waited for
  size_t busy_ = 0;      // threads running a job
  size_t free_slots_;
  bool ending_ = false;
  bool can_start_ = true;  // false once a thread could not be started
  std::vector<std::thread> threads_;
  struct KeptState {
    WorkerStateMaker kind;
    std::vector<std::unique_ptr<WorkerState>> of_worker;  // one for each thread and guest
  };
  std::vector<KeptState> states_;
};
