// A growable byte buffer on malloc/realloc.
//
// realloc lets glibc move large blocks with mremap instead of copying them,
// so a sequence of several gigabytes costs about its own size in memory while
// it grows, not the two or three copies a std::vector's growth would touch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "base/pages.h"

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { Swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    Swap(other);
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view View(size_t offset, size_t length) const { return {data_ + offset, length}; }

  // Makes room for `extra` more bytes; throws std::bad_alloc when it cannot.
  void Reserve(size_t extra) {
    if (capacity_ - size_ >= extra) return;
    if (extra > SIZE_MAX - size_) throw std::bad_alloc();
    size_t wanted = size_ + extra;
    // A first reservation gets what it asks for, so that a buffer sized once
    // is not rounded up to twice its size.
    size_t grown = capacity_ == 0 ? std::max<size_t>(wanted, 4096) : capacity_;
    while (grown < wanted) grown = grown > SIZE_MAX / 2 ? wanted : grown * 2;
    void* moved = std::realloc(data_, grown);
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  // Gives an empty buffer room for `capacity` bytes that starts at a page
  // boundary. Growing past it later may move it off one.
  void ReservePageAligned(size_t capacity) {
    if (capacity > SIZE_MAX - kPageBytes) throw std::bad_alloc();
    size_t rounded = (capacity + kPageBytes - 1) / kPageBytes * kPageBytes;
    void* fresh = std::aligned_alloc(kPageBytes, rounded);
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(data_);
    data_ = static_cast<char*>(fresh);
    size_ = 0;
    capacity_ = rounded;
  }
  void Append(const char* bytes, size_t length) {
    if (length == 0) return;
    Reserve(length);
    std::memcpy(data_ + size_, bytes, length);
    size_ += length;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  void Push(char byte) {
    Reserve(1);
    data_[size_++] = byte;
  }
  // The first byte after the content, where Reserve()d room starts.
  char* end() { return data_ + size_; }
  // Sets the content's size, within the Reserve()d room.
  void Resize(size_t length) { size_ = length; }
  // Shrinks the content (never the allocation) to `length` bytes.
  void Truncate(size_t length) { size_ = length < size_ ? length : size_; }
  void Clear() { size_ = 0; }

 private:
  void Swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Empties `buffer` and makes room in it for `length` bytes that start on a
// page boundary behind at least `room` bytes left free; returns the offset
// where they start. The kernel copies file data fastest into such bytes,
// and the room lets a consumer put bytes in front without moving them.
inline size_t ReserveOnPageBehind(ByteBuffer& buffer, size_t room, size_t length) {
  buffer.Clear();
  if (room > SIZE_MAX - kPageBytes || length > SIZE_MAX - kPageBytes - room) throw std::bad_alloc();
  buffer.Reserve(room + kPageBytes + length);
  return room + BytesToPageBoundary(buffer.data() + room);
}
