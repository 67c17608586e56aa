// The one primitive every thread of a run coordinates through: a bounded
// queue that can be closed (no more items: takers drain what is left) or
// aborted (the run failed: every waiter wakes at once, items are dropped).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

// What a StopSignal aborts when the run fails.
class Abortable {
 public:
  virtual void Abort() = 0;

 protected:
  ~Abortable() = default;
};

template <class T>
class ClosableQueue final : public Abortable {
 public:
  explicit ClosableQueue(size_t capacity) : capacity_(capacity) {}
  ClosableQueue(const ClosableQueue&) = delete;
  ClosableQueue& operator=(const ClosableQueue&) = delete;

  // Blocks while the queue is full. False, and `item` dropped, once closed
  // or aborted.
  bool Push(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [this] { return state_ != State::kOpen || items_.size() < capacity_; });
    if (state_ != State::kOpen) return false;
    items_.push_back(std::move(item));
    // One item wakes one taker, not a herd of them; under the lock, so that
    // a taker may destroy the queue as soon as it has the item.
    not_empty_.notify_one();
    return true;
  }

  // Blocks while the queue is empty and open. Nothing once it is closed and
  // drained, or at once when it is aborted.
  std::optional<T> Pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [this] { return state_ != State::kOpen || !items_.empty(); });
    return TakeFront(lock);
  }

  // Pop() that never blocks.
  std::optional<T> TryPop() {
    std::unique_lock lock(mutex_);
    return TakeFront(lock);
  }

  void Close() { SetState(State::kClosed); }
  void Abort() override { SetState(State::kAborted); }

 private:
  enum class State { kOpen, kClosed, kAborted };

  std::optional<T> TakeFront(std::unique_lock<std::mutex>& /*held*/) {
    if (state_ == State::kAborted || items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  // Allocates nothing (not even an empty deque, which does), so that a run
  // out of memory can still stop.
  void SetState(State state) noexcept {
    std::lock_guard lock(mutex_);
    if (state_ == State::kAborted || state_ == state) return;
    state_ = state;
    if (state == State::kAborted) items_.clear();
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  State state_ = State::kOpen;
};
