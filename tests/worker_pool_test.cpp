// The pool that inflates BGZF blocks and compresses the BGZF output: which
// thread runs a job, and as which worker.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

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
  }
  int worker = -1;
  std::thread::id thread;
};

// A stream that never has two jobs under way, as a small input has, runs
// them in the owner's thread: thousands of small inputs must not start and
// end a pool of threads each.
TEST(WorkerPoolTest, JobsOneAtATimeRunInTheOwnersThread) {
  for (int threads : {1, 4}) {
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
// each worker number is one thread's alone: jobs keep state per worker.
TEST(WorkerPoolTest, JobsUnderWayTogetherGoToThreadsEachWithItsOwnNumber) {
  for (int threads : {2, 4}) {
    WorkerPool pool(threads);
    std::vector<std::unique_ptr<NotingJob>> jobs;
    for (int i = 0; i < 20; ++i) {
      jobs.push_back(std::make_unique<NotingJob>());
      pool.Start(*jobs.back());
    }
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
      // The first job started alone; the others were queued for the
      // threads, and Wait() runs none of them itself.
      EXPECT_EQ(by_owner, i == 0) << threads << " threads, job " << i;
      if (!by_owner) pool_threads.insert(job.thread);
    }
    EXPECT_GE(pool_threads.size(), 1U) << threads << " threads";
    EXPECT_LE(pool_threads.size(), static_cast<size_t>(threads)) << threads << " threads";
    for (const auto& [worker, ids] : threads_of_worker) EXPECT_EQ(ids.size(), 1U) << "worker " << worker;
  }
}

}  // namespace
