// An input read ahead of its turn, by jobs of the run's pool, into blocks
// it holds until the reader comes to it: so that while one compressed input
// is inflated for the merge the next ones are inflated too, on other
// threads, within a budget of bytes. What it delivers, and when its failure
// shows, is what the input itself would deliver: the same bytes, then the
// same failure after them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "base/stop_signal.h"
#include "base/worker_pool.h"

// Waits until `source` has bytes (or its end) to give, or the run stops
// (`wake`, the stop's descriptor, becomes readable); false on a stop.
// Without this, a reader blocked on an idle FIFO would hold up the report of
// a failure elsewhere for as long as the FIFO stays idle.
bool WaitForInput(const ByteSource& source, int wake);

class ReadAhead final : public ByteSource {
 public:
  // Reads `source` in blocks of up to `capacity` bytes behind `room` free
  // ones (the reader's own layout, so that a block is handed over whole),
  // holding at most `budget` bytes of them; starts at once. `pool` (which
  // must have threads) and `stop` must outlive it.
  ReadAhead(std::unique_ptr<ByteSource> source, WorkerPool& pool, const StopSignal& stop, size_t room, size_t capacity,
            size_t budget);
  // Waits for a read under way (a block at most); whatever was read ahead
  // and not taken is dropped.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  size_t Read(char* buffer, size_t capacity) override;
  size_t ReadBlock(ByteBuffer& buffer, size_t room, size_t capacity) override;
  // Throws what the source's own Close() threw, once every block is taken.
  void Close() override;
  uint64_t Position() const override { return position_; }
  int64_t Size() const override { return size_; }

  // Lets reading go on if it has room and is not under way: a job reads a
  // few blocks and ends, so that it holds no thread of the pool for long, and
  // the reader calls this now and then until the input's turn comes (from
  // then on the reader reads it itself, and this does nothing).
  void Continue();

  // Blocks read in one job before it lets the pool's other jobs go.
  static constexpr size_t kBlocksAJob = 2;

 private:
  class Job;
  struct Block {
    ByteBuffer bytes;
    size_t start = 0;   // where its bytes start
    size_t taken = 0;   // of them, given by Read() already
    size_t held = 0;    // the memory it counts in the budget
    uint64_t position;  // the source's after it
  };
  // The job's work: up to kBlocksAJob blocks, while there is room.
  void ReadSome();
  // Reads one block, or the end, without the lock.
  void ReadOne(std::unique_lock<std::mutex>& lock);
  // Waits for the next block, or the end, and marks the input's turn
  // come: the block stays in front of blocks_, under the lock.
  Block* Next(std::unique_lock<std::mutex>& lock);
  // `length` more of the front block's bytes given; under the lock.
  void Taken(size_t length);
  // The front block given whole, its buffer kept to read into again.
  void DropFront();

  std::unique_ptr<ByteSource> source_;
  WorkerPool& pool_;
  const StopSignal& stop_;
  size_t room_, capacity_, budget_;
  std::unique_ptr<Job> job_;
  int64_t size_;
  uint64_t position_ = 0;  // of the block last taken

  std::mutex mutex_;
  std::condition_variable arrived_;  // a block read, or the end
  std::deque<Block> blocks_;
  std::vector<ByteBuffer> spare_;  // buffers given back, to read into again
  size_t held_ = 0;                // memory of blocks_
  bool running_ = false;           // a job started and not yet through
  bool reached_ = false;           // its turn has come: no more jobs
  bool ended_ = false;             // the source read to its end or failed, and closed
  bool cancelled_ = false;
  std::optional<VemoFailure> read_failure_;   // after the last block
  std::optional<VemoFailure> close_failure_;  // thrown by Close()
};
