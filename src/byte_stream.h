// What the merge reads from and writes to: a file, a compressor's pipe, or
// memory (the fuzzer and the tests).
#pragma once

#include <cstddef>
#include <string>

#include "byte_buffer.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes; 0 only at the end. Throws on a read error.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // Ends the source, checking that everything was delivered. Throws if not.
  virtual void Close() = 0;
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
