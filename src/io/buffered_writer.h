// A large buffer in front of a sink: many small appends, few large writes.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/byte_buffer.h"
#include "io/byte_stream.h"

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
      return;
    }
    buffer_.Append(bytes);
  }
  void Push(char byte) { buffer_.Push(byte); }
  // Ends a unit of output (a record, a line): writes once the buffer is full.
  void EndUnit() {
    if (buffer_.size() >= flush_bytes_) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) sink_.WriteBuffer(buffer_);
  }
  void Sync() { sink_.Sync(); }
  // Drops what is buffered: after a failed write, nothing more is written.
  void Discard() { buffer_.Clear(); }
  bool Full() const { return buffer_.size() >= flush_bytes_; }
  size_t FlushBytes() const { return flush_bytes_; }
  void Close() {
    Flush();
    sink_.Close();
  }

 private:
  ByteSink& sink_;
  size_t flush_bytes_;
  ByteBuffer buffer_;
};
