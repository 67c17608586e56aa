// What the merge reads from and writes to: a file, a compressor's pipe, or
// memory (the fuzzer and the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_buffer.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes; 0 only at the end. Throws on a read error.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // Read() into `buffer`, which it empties first, at a page boundary behind
  // at least `room` free bytes; returns the offset where the bytes start
  // (none only at the end). A source that has its next bytes in memory of
  // its own, laid out the same way, may hand that memory over whole and
  // take the buffer's in exchange instead of copying. Throws on a read error.
  virtual size_t ReadBlock(ByteBuffer& buffer, size_t room, size_t capacity) {
    size_t start = ReserveOnPageBehind(buffer, room, capacity);
    buffer.Resize(start + Read(buffer.data() + start, capacity));
    return start;
  }
  // Ends the source, checking that everything was delivered. Throws if not.
  virtual void Close() = 0;
  // How far into the underlying file reading has got, and the file's size
  // (-1 when unknown); for progress reports only.
  virtual uint64_t Position() const { return 0; }
  virtual int64_t Size() const { return -1; }
  // A descriptor that Read() may block on for as long as its writer likes
  // (a pipe, a FIFO, a terminal), so that a reader can wait on it and on a
  // stop at once; -1 when reads always complete (files, memory).
  virtual int BlockingDescriptor() const { return -1; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `length` bytes. Throws on a write error.
  virtual void Write(const char* bytes, size_t length) = 0;
  // Writes the content of `buffer` and leaves it empty (a sink may take the
  // memory and give other memory back).
  virtual void WriteBuffer(ByteBuffer& buffer) {
    Write(buffer.data(), buffer.size());
    buffer.Clear();
  }
  // Returns once everything written so far has arrived; throws the failure
  // of an earlier write that was still under way.
  virtual void Sync() {}
  // Finishes the sink, checking that everything arrived. Throws if not.
  virtual void Close() = 0;
};
