// What the merge reads from and writes to: a file, a compressor's pipe, or
// memory (the fuzzer and the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // After a failed write the merge cuts its files back to where each output
  // and its table agree (merge/cut_back.h). What a sink offers for that:

  // Whether it can be cut back to any length: a regular file that vemo
  // created, plain or gzip. Those that can are written before those that
  // cannot, which are never ahead of them.
  virtual bool CanCut() const { return false; }
  // Makes what was written so far reach the file before anything more is
  // written elsewhere (gzip: the last blocks compressed and written). Throws
  // a write failure.
  virtual void Commit() {}
  // After a failure: writes out what it was given, as far as it can, and
  // finishes, reporting nothing; returns how many bytes of its stream (as
  // given, before any compression), from the start, one can read back. A
  // sink that cannot tell counts everything it was given.
  virtual uint64_t Salvage() noexcept { return UINT64_MAX; }
  // The bytes of its stream from `offset` on, as far as one can read them
  // back; null when they cannot be read.
  virtual std::unique_ptr<ByteSource> ReadBack(uint64_t offset) {
    (void)offset;
    return nullptr;
  }
  // Cuts its stream back to its first `length` bytes, at most those
  // Salvage() counted, and ends it there as a valid file. Returns how many
  // it then holds: `length`, or fewer when the end could not be written.
  virtual uint64_t CutTo(uint64_t length) noexcept { return length; }
};
