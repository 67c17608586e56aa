/*
 * Keeps a run's first failure and spreads it under one mutex: Fail() stores it, sets the flag,
 * aborts the watched queues and writes to the eventfd, in that order. Watch() takes the same
 * mutex, so a queue that joins during a failure is aborted either way.
 */
#include "base/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

StopSignal::StopSignal() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) FailOutOfMemory(MemoryPlace::kSequences);
}

StopSignal::~StopSignal() { ::close(wake_fd_); }

void StopSignal::Fail(const VemoFailure& failure) noexcept {
  std::lock_guard lock(mutex_);
  if (stopped_.load(std::memory_order_relaxed)) return;
  failure_ = failure;  // shares the text: needs no memory
  stopped_.store(true, std::memory_order_release);
  for (Abortable* queue : watched_) queue->Abort();
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;  // the counter cannot overflow from one write
}

void StopSignal::ThrowIfStopped() const {
  std::lock_guard lock(mutex_);
  if (failure_) throw *failure_;
}

void StopSignal::Watch(Abortable& queue) {
  std::lock_guard lock(mutex_);
  watched_.push_back(&queue);
  if (stopped_.load(std::memory_order_relaxed)) queue.Abort();
}

void StopSignal::Unwatch(Abortable& queue) {
  // Waits out a Fail() still aborting queues, so the queue may be destroyed afterwards.
  std::lock_guard lock(mutex_);
  watched_.erase(std::remove(watched_.begin(), watched_.end(), &queue), watched_.end());
}
