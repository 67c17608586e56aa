// How a run stops on its first failure: the failure is kept, every queue
// that was given to Watch() is aborted, and WakeDescriptor() becomes
// readable, so that a thread blocked on a descriptor (an idle FIFO, a
// decompressor that stalls) can poll it beside its own and return at once.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "base/closable_queue.h"
#include "base/failure.h"

class StopSignal {
 public:
  // Throws the memory failure when no descriptor can be had for waking.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Stops the run with `failure`, unless it has already stopped: the first
  // failure is the one reported.
  void Fail(const VemoFailure& failure) noexcept;
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Throws the failure the run stopped with, if it did.
  void ThrowIfStopped() const;
  // Readable once the run has stopped.
  int WakeDescriptor() const { return wake_fd_; }

  // `queue` is aborted when the run stops (at once if it has); it must be
  // unwatched before it is destroyed.
  void Watch(Abortable& queue);
  void Unwatch(Abortable& queue);

 private:
  mutable std::mutex mutex_;
  std::optional<VemoFailure> failure_;
  std::atomic<bool> stopped_{false};
  std::vector<Abortable*> watched_;
  int wake_fd_ = -1;
};

// Watches a queue for as long as it lives.
class WatchedBy {
 public:
  WatchedBy(StopSignal& stop, Abortable& queue) : stop_(stop), queue_(queue) { stop_.Watch(queue_); }
  ~WatchedBy() { stop_.Unwatch(queue_); }
  WatchedBy(const WatchedBy&) = delete;
  WatchedBy& operator=(const WatchedBy&) = delete;

 private:
  StopSignal& stop_;
  Abortable& queue_;
};
