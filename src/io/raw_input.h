// The bytes of an opened input as they come from its descriptor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "io/file_descriptor.h"

class RawInput {
 public:
  explicit RawInput(FileDescriptor file) : file_(std::move(file)) {}
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // Up to `capacity` bytes; 0 at the end, -1 on a read error (errno tells
  // which).
  ssize_t Read(char* buffer, size_t capacity);

  int Descriptor() const { return file_.Get(); }
  // Bytes handed on so far; any thread may ask.
  uint64_t Consumed() const { return consumed_.load(std::memory_order_relaxed); }
  // The file's size, -1 when it is no regular file.
  int64_t Size() const;
  void Close() { file_.Reset(); }

 private:
  FileDescriptor file_;
  std::atomic<uint64_t> consumed_{0};
};
