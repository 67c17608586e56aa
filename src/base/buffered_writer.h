// A large buffer in front of a sink: many small appends, few large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/byte_stream.h"

class BufferedWriter {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 18;

  // Writes once `flush_bytes` are buffered (less than the default where many
  // writers share the memory).
  explicit BufferedWriter(ByteSink& sink, size_t flush_bytes = kBufferBytes) : sink_(sink), flush_bytes_(flush_bytes) {}
  // A failing run still writes out what it accepted.
  ~BufferedWriter() {
    try {
      Flush();
    } catch (...) {
    }
  }
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void Append(std::string_view bytes) {
    if (bytes.size() >= flush_bytes_) {
      Flush();
      sink_.Write(bytes.data(), bytes.size());  // no copy of a huge text
      written_ += bytes.size();
      return;
    }
    GetMemory();
    buffer_.Append(bytes);
  }
  void Push(char byte) {
    GetMemory();
    buffer_.Push(byte);
  }
  // Writes everything buffered.
  void Flush() {
    if (buffer_.empty()) return;
    written_ += buffer_.size();
    sink_.WriteBuffer(buffer_);
  }
  // Writes what is buffered up to the output's last page boundary in it and
  // keeps the rest, so that a file is written in whole pages from a buffer
  // that starts on one: the kernel copies those fastest.
  void FlushPages() {
    size_t tail = (written_ + buffer_.size()) % kPageBytes;
    if (tail >= buffer_.size()) return;
    char kept[kPageBytes];
    std::memcpy(kept, buffer_.end() - tail, tail);
    buffer_.Truncate(buffer_.size() - tail);
    Flush();
    GetMemory();
    buffer_.Append(kept, tail);
  }
  void Sync() { sink_.Sync(); }
  // Drops what is buffered: after a failed write, nothing more is written.
  void Discard() { buffer_.Clear(); }
  bool Full() const { return buffer_.size() >= flush_bytes_; }
  // The bytes handed to the sink, and those appended in all.
  uint64_t Handed() const { return written_; }
  uint64_t Appended() const { return written_ + buffer_.size(); }
  size_t FlushBytes() const { return flush_bytes_; }
  void Close() {
    Flush();
    sink_.Close();
  }

 private:
  // A sink may take the buffer's memory and give none back: the new memory
  // starts on a page, with room for a flush's worth and a unit as large.
  void GetMemory() {
    if (buffer_.capacity() == 0) buffer_.ReservePageAligned(2 * flush_bytes_ + kPageBytes);
  }

  ByteSink& sink_;
  size_t flush_bytes_;
  ByteBuffer buffer_;
  uint64_t written_ = 0;  // bytes handed to the sink
};
