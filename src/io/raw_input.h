// The bytes of an opened input as they come from its descriptor. The first
// few may be taken early, to tell the input's kind by its content; they are
// handed on first, so none is lost on a pipe. A read that may wait on its
// writer (a pipe, a FIFO, a terminal) waits on the run's stop too, and
// returns at once when the run stops.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/stop_signal.h"
#include "io/file_descriptor.h"
#include "io/stretch_reader.h"

class RawInput {
 public:
  // Reads `file`, stopping when `stop` (if given) does.
  explicit RawInput(FileDescriptor file, const StopSignal* stop = nullptr);
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // Reads the start of the input, until it shows whether it begins with a
  // compressed kind's signature (or ends). False on a read error or a stop
  // (errno tells which).
  bool TakeStart();
  // The bytes taken and not handed on yet.
  std::string_view Start() const { return std::string_view(start_).substr(start_given_); }

  // Up to `capacity` bytes, the taken ones first; 0 at the end, -1 on a
  // read error (errno tells which) or a stop (errno is ECANCELED).
  ssize_t Read(char* buffer, size_t capacity);
  // Waits until a read would not block, unless reads never do: on a FIFO,
  // until its writer has come and written or gone. False, with errno
  // ECANCELED, when the run stopped first.
  bool WaitForBytes();
  // The descriptor that becomes readable when the run stops; -1 for none.
  int Wake() const { return stop_ != nullptr ? stop_->WakeDescriptor() : -1; }
  // Throws the failure the run stopped with, if it did: whatever went
  // wrong with a read after that is the stop's doing.
  void ThrowIfStopped() const {
    if (stop_ != nullptr) stop_->ThrowIfStopped();
  }
  // For a regular file: goes back to where the taken bytes were read, drops
  // them and tells true, so the descriptor can be given away whole.
  bool Rewind();

  // From here on, a large regular file's large reads are made in stretches
  // at once by `stretches`, which must outlive it. Nothing changes for
  // other inputs.
  void ReadInStretches(StretchReader* stretches);

  int Descriptor() const { return file_.Get(); }
  // Bytes handed on so far; any thread may ask.
  uint64_t Consumed() const { return consumed_.load(std::memory_order_relaxed); }
  // The file's size, -1 when it is no regular file.
  int64_t Size() const;
  // Whether a regular file ended before the size it had when its start was
  // taken: it was cut short while read, and its last bytes may be a record
  // cut short too.
  bool EndedShort() const {
    return size_at_start_ >= 0 && Consumed() < static_cast<uint64_t>(size_at_start_ - start_offset_);
  }
  void Close() {
    stretches_ = nullptr;
    file_.Reset();
  }

 private:
  FileDescriptor file_;
  const StopSignal* stop_;
  bool may_block_;
  std::string start_;
  size_t start_given_ = 0;
  off_t start_offset_ = -1;
  int64_t size_at_start_ = -1;  // of a regular file, when start_offset_ was read
  std::atomic<uint64_t> consumed_{0};
  StretchReader* stretches_ = nullptr;
};
