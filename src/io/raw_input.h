// The bytes of an opened input as they come from its descriptor. The first
// few may be taken early, to tell the input's kind by its content; they are
// handed on first, so none is lost on a pipe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/file_descriptor.h"
#include "io/stretch_reader.h"

class RawInput {
 public:
  explicit RawInput(FileDescriptor file) : file_(std::move(file)) {}
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // Reads the start of the input, until it shows whether it begins with a
  // compressed kind's signature (or ends). False on a read error.
  bool TakeStart();
  // The bytes taken and not handed on yet.
  std::string_view Start() const { return std::string_view(start_).substr(start_given_); }

  // Up to `capacity` bytes, the taken ones first; 0 at the end, -1 on a
  // read error (errno tells which).
  ssize_t Read(char* buffer, size_t capacity);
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
  std::string start_;
  size_t start_given_ = 0;
  off_t start_offset_ = -1;
  int64_t size_at_start_ = -1;  // of a regular file, when start_offset_ was read
  std::atomic<uint64_t> consumed_{0};
  StretchReader* stretches_ = nullptr;
};
