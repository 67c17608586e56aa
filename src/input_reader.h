// Reads the inputs one after the other, in blocks, ahead of the parser: in a
// thread of its own, so that the copying out of the kernel overlaps parsing,
// or inline in the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "byte_buffer.h"
#include "byte_stream.h"
#include "failure.h"

// Opens the input with the given index; called once per input, in order,
// each input being closed before the next is opened.
using InputOpener = std::function<std::unique_ptr<ByteSource>(size_t index)>;

struct InputBlock {
  enum class Kind {
    kBytes,    // the next bytes of input `input`
    kEnd,      // input `input` was read to its end and closed without fault
    kFailure,  // the run ends here with `failure`
  };
  Kind kind = Kind::kBytes;
  size_t input = 0;
  ByteBuffer bytes;
  uint64_t position = 0;  // how far into the file reading has got
  int64_t size = -1;      // the file's size, if known
  std::optional<VemoFailure> failure;
};

class InputReader {
 public:
  InputReader(size_t count, InputOpener open, bool threaded);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // The next block, or null after the last input's end or a failure. The
  // block stays valid until Release().
  InputBlock* Next();
  void Release(InputBlock* block);

 private:
  bool Produce(InputBlock& block);  // false when there is nothing more
  void ReadLoop();

  size_t count_;
  InputOpener open_;
  size_t index_ = 0;
  std::unique_ptr<ByteSource> source_;
  bool done_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<InputBlock>> ready_;
  std::deque<std::unique_ptr<InputBlock>> spare_;
  std::unique_ptr<InputBlock> taken_;
  bool finished_ = false;  // the thread has queued its last block
  bool stopping_ = false;
  std::thread thread_;
};
