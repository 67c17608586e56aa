// Reads the inputs one after the other, in blocks, ahead of the parser: in a
// thread of its own, so that the copying out of the kernel overlaps parsing,
// or inline in the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_stream.h"
#include "base/closable_queue.h"
#include "base/failure.h"
#include "base/stop_signal.h"
#include "base/worker_pool.h"
#include "merge/read_ahead.h"

// Opens the input with the given index; called once per input, in order,
// each input being closed before the next is opened.
using InputOpener = std::function<std::unique_ptr<ByteSource>(size_t index)>;

// Opens the input with the given index before its turn, so that it is read
// ahead (read_ahead.h); or gives null, and the input is opened by the
// InputOpener when reached: one that cannot gain (a plain file), one whose
// open must wait (a FIFO, standard input), one that cannot be opened now.
using EarlyOpener = std::function<std::unique_ptr<ByteSource>(size_t index)>;

struct InputBlock {
  enum class Kind {
    kBytes,    // the next bytes of input `input`
    kEnd,      // input `input` was read to its end and closed without fault
    kFailure,  // the run ends here with `failure`
  };
  Kind kind = Kind::kBytes;
  size_t input = 0;
  // The block's bytes are bytes[start, bytes.size()). The room before them
  // lets the consumer put bytes in front without moving the block's, and the
  // consumer may take the buffer, leaving another in its place.
  ByteBuffer bytes;
  size_t start = 0;
  uint64_t position = 0;  // how far into the file reading has got
  int64_t size = -1;      // the file's size, if known
  std::optional<VemoFailure> failure;

  size_t Length() const { return bytes.size() - start; }
  const char* Data() const { return bytes.data() + start; }
};

enum class Threading { kInline, kOwnThread };

class InputReader {
 public:
  // Reads blocks of up to `block_bytes`, each behind `front_room` bytes of
  // room. With its own thread, reading stops when `stop` does, and, given
  // `open_early` and `pool`, the kInputsAhead inputs after the one being
  // read are opened by `open_early` and read ahead by jobs of `pool`.
  InputReader(size_t count, InputOpener open, Threading threading, size_t block_bytes, size_t front_room,
              StopSignal& stop, EarlyOpener open_early = nullptr, WorkerPool* pool = nullptr);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // The next block, or null after the last input's end, a failure block, or
  // a stop. The block stays valid until Release().
  InputBlock* Next();
  void Release(InputBlock* block);

  // Inputs read ahead, each holding up to kAheadBytes: five inflating at
  // once, and the memory they add (64 MiB at most) that of the batches in
  // flight. Inputs of 10 MB each gain most; one of many times the budget
  // gains that budget's share of its time.
  static constexpr size_t kInputsAhead = 4;
  static constexpr size_t kAheadBytes = size_t{16} << 20;

 private:
  bool Produce(InputBlock& block);  // false when there is nothing more
  void ReadLoop();
  // The source of input index_, opened early or now; then opens the
  // inputs after it that are not yet.
  std::unique_ptr<ByteSource> OpenCurrent();
  void ContinueAhead();

  size_t count_;
  InputOpener open_;
  int wake_;  // readable once the run stops
  size_t block_bytes_;
  size_t front_room_;
  StopSignal& stop_;
  EarlyOpener open_early_;
  WorkerPool* pool_ = nullptr;
  size_t index_ = 0;
  std::unique_ptr<ByteSource> source_;
  // Inputs index_ + 1 on, as far as they were tried: each read ahead or
  // null (opened when reached).
  std::deque<std::unique_ptr<ReadAhead>> ahead_;
  size_t tried_ = 0;  // inputs before this one were tried early or opened
  bool done_ = false;

  std::vector<std::unique_ptr<InputBlock>> blocks_;
  ClosableQueue<InputBlock*> spare_;
  ClosableQueue<InputBlock*> ready_;
  WatchedBy watch_spare_;
  WatchedBy watch_ready_;
  std::thread thread_;
};
