#include "merge/read_ahead.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

bool WaitForInput(const ByteSource& source, int wake) {
  int fd = source.BlockingDescriptor();
  if (fd < 0 || wake < 0) return true;
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read itself report what is wrong
    }
    if (watched[1].revents != 0) return false;
    if (watched[0].revents != 0) return true;
  }
}

namespace {

// Whether a read of `source` would return at once (bytes, an end, an error).
bool ReadsAtOnce(const ByteSource& source) {
  int fd = source.BlockingDescriptor();
  if (fd < 0) return true;
  pollfd watched = {fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

class ReadAhead::Job : public PoolJob {
 public:
  explicit Job(ReadAhead& owner) : owner_(owner) {}
  void Run(int /*worker*/) override { owner_.ReadSome(); }

 private:
  ReadAhead& owner_;
};

ReadAhead::ReadAhead(std::unique_ptr<ByteSource> source, WorkerPool& pool, const StopSignal& stop, size_t room,
                     size_t capacity, size_t budget)
    : source_(std::move(source)),
      pool_(pool),
      stop_(stop),
      room_(room),
      capacity_(capacity),
      budget_(budget),
      job_(std::make_unique<Job>(*this)),
      size_(source_->Size()) {
  Continue();
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // A job still queued is run here and finds itself cancelled at once.
  pool_.Wait(*job_);
}

void ReadAhead::Continue() {
  {
    std::lock_guard lock(mutex_);
    if (running_ || reached_ || ended_ || cancelled_ || held_ >= budget_) return;
    running_ = true;
  }
  // The last job has set running_ back, so it is done or about to be.
  pool_.Wait(*job_);
  pool_.Start(*job_, Urgency::kBackground);
}

void ReadAhead::ReadSome() {
  std::unique_lock lock(mutex_);
  // A decompressor that has nothing yet is left until the reader calls
  // again: a job waiting on it would hold a thread of the pool.
  for (size_t i = 0; i < kBlocksAJob && !reached_ && !cancelled_ && !ended_ && held_ < budget_ && !stop_.Stopped() &&
                     ReadsAtOnce(*source_);
       ++i)
    ReadOne(lock);
  running_ = false;
  arrived_.notify_all();
}

void ReadAhead::ReadOne(std::unique_lock<std::mutex>& lock) {
  Block block;
  if (!spare_.empty()) {
    block.bytes = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  // The source is read by one thread at a time, and its end and failure
  // are found as the reader itself would find them.
  bool end = false;
  std::optional<VemoFailure> read_failure, close_failure;
  try {
    block.start = source_->ReadBlock(block.bytes, room_, capacity_);
    block.position = source_->Position();
    end = block.bytes.size() == block.start;
  } catch (const VemoFailure& failure) {
    read_failure = failure;
  } catch (...) {
    // A job must not throw: as the reader's own thread, anything else is
    // memory that could not be had.
    read_failure = MemoryFailure(MemoryPlace::kSequences);
  }
  if (end) {
    try {
      source_->Close();
    } catch (const VemoFailure& failure) {
      close_failure = failure;
    } catch (...) {
      close_failure = MemoryFailure(MemoryPlace::kSequences);
    }
  }
  lock.lock();
  if (read_failure || end) {
    ended_ = true;
    read_failure_ = std::move(read_failure);
    close_failure_ = std::move(close_failure);
  } else {
    // The memory it holds, not its bytes: a pipe's reads may fill a block
    // only in part.
    block.held = block.bytes.capacity();
    held_ += block.held;
    blocks_.push_back(std::move(block));
  }
  arrived_.notify_all();
}

ReadAhead::Block* ReadAhead::Next(std::unique_lock<std::mutex>& lock) {
  // From its turn on, the input is read in the reader's thread, as any
  // other, once the job under way is through: hand-offs would only add
  // their waits.
  reached_ = true;
  for (;;) {
    if (!blocks_.empty()) return &blocks_.front();
    // Once the run stops nothing more is wanted: the reader ends here.
    if (stop_.Stopped()) return nullptr;
    if (ended_) {
      if (read_failure_) throw *read_failure_;
      return nullptr;
    }
    if (running_) {
      arrived_.wait(lock);
      continue;
    }
    // As the reader waits on any input: beside the stop.
    lock.unlock();
    bool go_on = WaitForInput(*source_, stop_.WakeDescriptor());
    lock.lock();
    if (!go_on) return nullptr;
    ReadOne(lock);
  }
}

void ReadAhead::Taken(size_t length) {
  Block& block = blocks_.front();
  block.taken += length;
  position_ = block.position;
  if (block.start + block.taken == block.bytes.size()) DropFront();
}

void ReadAhead::DropFront() {
  Block& block = blocks_.front();
  held_ -= block.held;
  block.bytes.Clear();
  if (block.bytes.capacity() > 0) spare_.push_back(std::move(block.bytes));
  blocks_.pop_front();
}

size_t ReadAhead::Read(char* buffer, size_t capacity) {
  std::unique_lock lock(mutex_);
  Block* block = Next(lock);
  if (block == nullptr) return 0;
  size_t length = std::min(capacity, block->bytes.size() - block->start - block->taken);
  std::memcpy(buffer, block->bytes.data() + block->start + block->taken, length);
  Taken(length);
  return length;
}

size_t ReadAhead::ReadBlock(ByteBuffer& buffer, size_t room, size_t capacity) {
  std::unique_lock lock(mutex_);
  Block* block = Next(lock);
  if (block == nullptr) {
    size_t start = ReserveOnPageBehind(buffer, room, 0);
    buffer.Resize(start);
    return start;
  }
  size_t length = block->bytes.size() - block->start;
  // A whole block laid out as asked is handed over, the caller's buffer
  // kept to read into again.
  if (block->taken > 0 || block->start < room || length > capacity) {
    lock.unlock();
    return ByteSource::ReadBlock(buffer, room, capacity);
  }
  size_t start = block->start;
  position_ = block->position;
  std::swap(buffer, block->bytes);  // the caller's old buffer goes to the spares
  DropFront();
  return start;
}

void ReadAhead::Close() {
  std::unique_lock lock(mutex_);
  if (close_failure_) throw *close_failure_;
}
