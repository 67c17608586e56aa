// Reads the inputs one after the other, in blocks, ahead of the parser: in a
// thread of its own, so that the copying out of the kernel overlaps parsing,
// or inline in the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // room. With its own thread, reading stops when `stop` does.
  InputReader(size_t count, InputOpener open, Threading threading, size_t block_bytes, size_t front_room,
              StopSignal& stop);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // The next block, or null after the last input's end, a failure block, or
  // a stop. The block stays valid until Release().
  InputBlock* Next();
  void Release(InputBlock* block);

 private:
  bool Produce(InputBlock& block);  // false when there is nothing more
  void ReadLoop();

  size_t count_;
  InputOpener open_;
  int wake_;  // readable once the run stops
  size_t block_bytes_;
  size_t front_room_;
  StopSignal& stop_;
  size_t index_ = 0;
  std::unique_ptr<ByteSource> source_;
  bool done_ = false;

  std::vector<std::unique_ptr<InputBlock>> blocks_;
  ClosableQueue<InputBlock*> spare_;
  ClosableQueue<InputBlock*> ready_;
  WatchedBy watch_spare_;
  WatchedBy watch_ready_;
  std::thread thread_;
};
