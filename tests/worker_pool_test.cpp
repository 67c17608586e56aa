// The pool a run's stages and streams share: which thread runs a job, and as
// which worker; how many threads it starts for many owners at once; and the
// slots every owner shares.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

class NotingJob : public PoolJob {
 public:
  void Run(int worker) override {
    this->worker = worker;
    thread = std::this_thread::get_id();
    started.store(true);
    if (gate != nullptr)
      while (!gate->load()) std::this_thread::yield();
  }
  int worker = -1;
  std::thread::id thread;
  std::atomic<bool> started{false};
  const std::atomic<bool>* gate = nullptr;  // if set, runs until it opens
};

// A stream that never has two jobs under way, as a small input has, runs
// them in the owner's thread: thousands of small inputs must not start and
// end a pool of threads each.
TEST(WorkerPoolTest, JobsOneAtATimeRunInTheOwnersThread) {
  for (int threads : {0, 1, 4}) {
    WorkerPool pool(threads);
    for (int i = 0; i < 5; ++i) {
      NotingJob job;
      pool.Start(job);
      pool.Wait(job);
      EXPECT_EQ(job.thread, std::this_thread::get_id()) << threads << " threads, job " << i;
      EXPECT_EQ(job.worker, pool.Workers() - 1) << threads << " threads, job " << i;
    }
  }
}

// Jobs under way together go to threads, at most as many as asked for, and
// each worker number is one thread's alone: jobs keep state per worker. The
// owner runs, as the last worker, the jobs no thread had begun when it
// waited for them.
TEST(WorkerPoolTest, JobsUnderWayTogetherGoToThreadsEachWithItsOwnNumber) {
  for (int threads : {1, 2, 4}) {
    WorkerPool pool(threads);
    std::vector<std::unique_ptr<NotingJob>> jobs;
    // The second job holds its thread until the owner has seen it begin: a
    // thread is started and takes it, whatever the owner does meanwhile.
    std::atomic<bool> gate{false};
    for (int i = 0; i < 20; ++i) {
      jobs.push_back(std::make_unique<NotingJob>());
      if (i == 1) jobs.back()->gate = &gate;
      pool.Start(*jobs.back());
    }
    while (!jobs[1]->started.load()) std::this_thread::yield();
    gate.store(true);
    for (auto& job : jobs) pool.Wait(*job);

    std::map<int, std::set<std::thread::id>> threads_of_worker;
    std::set<std::thread::id> pool_threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const NotingJob& job = *jobs[i];
      ASSERT_GE(job.worker, 0);
      ASSERT_LT(job.worker, pool.Workers());
      threads_of_worker[job.worker].insert(job.thread);
      bool by_owner = job.thread == std::this_thread::get_id();
      EXPECT_EQ(by_owner, job.worker == pool.Workers() - 1) << threads << " threads, job " << i;
      // The first job started alone, so in the owner's thread.
      if (i == 0) {
        EXPECT_TRUE(by_owner) << threads << " threads";
      }
      if (!by_owner) pool_threads.insert(job.thread);
    }
    EXPECT_GE(pool_threads.size(), 1U) << threads << " threads";
    EXPECT_LE(pool_threads.size(), static_cast<size_t>(threads)) << threads << " threads";
    for (const auto& [worker, ids] : threads_of_worker) EXPECT_EQ(ids.size(), 1U) << "worker " << worker;
  }
}

// A job that takes a while, so that the jobs of many owners are under way
// together, and counts its runs.
class CountingJob : public PoolJob {
 public:
  void Run(int worker) override {
    this->worker = worker;
    thread = std::this_thread::get_id();
    runs.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int worker = -1;
  std::thread::id thread;
  std::atomic<int> runs{0};
};

// Owners on several threads at once (the writers, the reader, the keying)
// share the pool: every job runs once, the pool starts no more threads than
// asked for whatever the number of owners, and a worker number other than
// the owners' is one thread's alone.
TEST(WorkerPoolTest, ManyOwnersShareTheThreadsAskedFor) {
  constexpr int kThreads = 3, kOwners = 6, kJobs = 40;
  WorkerPool pool(kThreads);
  std::vector<std::vector<std::unique_ptr<CountingJob>>> jobs(kOwners);
  std::vector<std::thread> owners;
  for (int owner = 0; owner < kOwners; ++owner) {
    owners.emplace_back([&pool, &mine = jobs[static_cast<size_t>(owner)]] {
      for (int round = 0; round < 2; ++round) {  // each job run twice, started again once waited for
        for (int i = 0; i < kJobs; ++i) {
          if (round == 0) mine.push_back(std::make_unique<CountingJob>());
          pool.Start(*mine[static_cast<size_t>(i)]);
          if (i >= 3) pool.Wait(*mine[static_cast<size_t>(i - 3)]);  // a few under way, as a writer has
        }
        for (auto& job : mine) pool.Wait(*job);
      }
    });
  }
  std::set<std::thread::id> owner_threads;
  for (std::thread& owner : owners) {
    owner_threads.insert(owner.get_id());
    owner.join();
  }
  std::map<int, std::set<std::thread::id>> threads_of_worker;
  std::set<std::thread::id> pool_threads;
  for (const auto& mine : jobs) {
    for (const auto& job : mine) {
      EXPECT_EQ(job->runs.load(), 2);
      ASSERT_GE(job->worker, 0);
      ASSERT_LT(job->worker, pool.Workers());
      if (job->worker < pool.Workers() - 1) {
        threads_of_worker[job->worker].insert(job->thread);
        pool_threads.insert(job->thread);
      }
    }
  }
  EXPECT_LE(pool_threads.size(), static_cast<size_t>(kThreads));
  for (std::thread::id id : pool_threads) EXPECT_EQ(owner_threads.count(id), 0U);
  for (const auto& [worker, ids] : threads_of_worker) EXPECT_EQ(ids.size(), 1U) << "worker " << worker;
}

// A job that holds up the run (keying, reading) goes to a thread before the
// background jobs queued earlier (compressing an output).
TEST(WorkerPoolTest, JobsOnTheWayGoBeforeBackgroundOnes) {
  WorkerPool pool(1);
  std::atomic<bool> gate{false};
  NotingJob first, held, background, on_the_way;
  pool.Start(first);  // alone: in this thread
  held.gate = &gate;
  pool.Start(held);  // starts the thread, which it holds
  while (!held.started.load()) std::this_thread::yield();
  pool.Start(background, Urgency::kBackground);
  pool.Start(on_the_way);
  gate.store(true);
  while (!on_the_way.started.load() && !background.started.load()) std::this_thread::yield();
  EXPECT_TRUE(on_the_way.started.load());
  for (NotingJob* job : {&first, &held, &on_the_way, &background}) pool.Wait(*job);
  EXPECT_NE(on_the_way.thread, std::this_thread::get_id());
}

// A guest (a decider with nothing to decide) runs the oldest queued job as
// its own worker number, between the threads' and the owners'.
TEST(WorkerPoolTest, GuestsRunQueuedJobsAsTheirOwnWorkers) {
  WorkerPool pool(1, 2);
  ASSERT_EQ(pool.Workers(), 4);
  std::atomic<bool> gate{false};
  NotingJob first, held, queued;
  pool.Start(first);
  held.gate = &gate;
  pool.Start(held);
  while (!held.started.load()) std::this_thread::yield();
  pool.Start(queued);
  EXPECT_FALSE(pool.RunQueued(2));  // no such guest
  std::thread guest([&pool] { EXPECT_TRUE(pool.RunQueued(1)); });
  guest.join();
  EXPECT_EQ(queued.worker, 2);
  EXPECT_FALSE(pool.RunQueued(0));  // nothing queued
  gate.store(true);
  for (NotingJob* job : {&first, &held, &queued}) pool.Wait(*job);
}

// The slots are one budget for every owner: JobsInFlight() of them in all,
// each free again once given back.
TEST(WorkerPoolTest, SlotsAreOneBudgetForEveryOwner) {
  for (int threads : {0, 4}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.JobsInFlight(), 2 * static_cast<size_t>(threads) + 1);
    for (size_t i = 0; i < pool.JobsInFlight(); ++i) EXPECT_TRUE(pool.TakeSlot()) << threads << " threads, " << i;
    std::thread other([&pool] { EXPECT_FALSE(pool.TakeSlot()); });
    other.join();
    EXPECT_FALSE(pool.TakeSlot());
    pool.ReturnSlot();
    EXPECT_TRUE(pool.TakeSlot());
    EXPECT_FALSE(pool.TakeSlot());
  }
}

}  // namespace
