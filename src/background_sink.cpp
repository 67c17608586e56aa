/*
 * Buffers circulate: the caller queues a full one in pending_, the thread writes it to the target
 * and returns its memory through spare_. One mutex guards the queues and flags, and one condition
 * variable wakes both sides. A failed write is kept in failure_ and rethrown to the caller.
 */
#include "background_sink.h"

#include <new>
#include <system_error>

namespace {

// Enough to keep the writer busy while the merge fills the next buffer.
constexpr size_t kQueuedBuffers = 4;

}  // namespace

BackgroundSink::BackgroundSink(ByteSink& target) : target_(target) {
  try {
    thread_ = std::thread(&BackgroundSink::WriteLoop, this);
  } catch (const std::system_error&) {
    VemoError(1, "Vemo");  // no room for a thread is no room
  }
}

BackgroundSink::~BackgroundSink() {
  {
    std::unique_lock lock(mutex_);
    WaitUntilIdle(lock);
    // Set only once idle, because WriteLoop returns on stopping_ even with buffers pending.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundSink::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return failure_ || (pending_.empty() && !writing_); });
}

void BackgroundSink::Write(const char* bytes, size_t length) {
  // Keeps the bytes in order and the target used by one thread at a time.
  Sync();
  target_.Write(bytes, length);
}

void BackgroundSink::WriteBuffer(ByteBuffer& buffer) {
  if (buffer.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || pending_.size() < kQueuedBuffers; });
  if (failure_) throw *failure_;
  pending_.push_back(std::move(buffer));
  // With no spare yet, the caller gets a buffer of capacity 0 and must allocate. The buffer being
  // written is not counted in the limit, so five can be outstanding.
  if (!spare_.empty()) {
    buffer = std::move(spare_.front());
    spare_.pop_front();
  }
  lock.unlock();
  changed_.notify_all();
}

void BackgroundSink::Sync() {
  std::unique_lock lock(mutex_);
  WaitUntilIdle(lock);
  if (failure_) throw *failure_;
}

void BackgroundSink::Close() {
  Sync();
  target_.Close();
}

void BackgroundSink::WriteLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!pending_.empty() && !failure_); });
    if (stopping_) return;
    ByteBuffer buffer = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    lock.unlock();
    std::optional<VemoFailure> failure;
    try {
      target_.Write(buffer.data(), buffer.size());
    } catch (const VemoFailure& thrown) {
      failure = thrown;
    }
    buffer.Clear();
    lock.lock();
    writing_ = false;
    if (failure) {
      failure_ = std::move(failure);
      // Nothing may follow the gap; failure_ is never reset, so the thread then waits only for
      // stopping_.
      pending_.clear();
    }
    spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}
