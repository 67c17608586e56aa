// The arrays of the key sets. A large one is mapped from the kernel on its
// own, so that it goes back whole once freed, where a heap would keep the
// space of the many arrays the sets free as they grow; and its pages cost
// nothing until written, so that room reserved ahead is free until used.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Whether a new array must start as zero bytes.
enum class Fill { kZeros, kAnything };

template <class T>
class KeyArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  KeyArray() = default;
  // `count` elements. Memory that cannot be had throws std::bad_alloc.
  KeyArray(size_t count, Fill fill) : count_(count) {
    if (count == 0) return;
    if (count > kMaxBytes / sizeof(T)) throw std::bad_alloc();
    size_t bytes = count * sizeof(T);
    if (bytes >= kMappedBytes) {
      void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<T*>(mapped);
      return;
    }
    void* allocated = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
    if (allocated == nullptr) throw std::bad_alloc();
    if (fill == Fill::kZeros) std::memset(allocated, 0, bytes);
    data_ = static_cast<T*>(allocated);
  }
  ~KeyArray() { Free(); }
  KeyArray(KeyArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  KeyArray& operator=(KeyArray&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  KeyArray(const KeyArray&) = delete;
  KeyArray& operator=(const KeyArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return count_; }
  // The memory its first `used` elements hold: a mapped array's pages
  // are taken only as they are written.
  size_t BytesHolding(size_t used) const {
    size_t bytes = count_ * sizeof(T);
    if (bytes < kMappedBytes) return bytes;
    return std::min(bytes, (used * sizeof(T) + kPageBytes - 1) / kPageBytes * kPageBytes);
  }

 private:
  // From 64 KiB, as glibc's malloc maps blocks at first: smaller arrays
  // are many and short-lived, and a mapping costs a system call.
  static constexpr size_t kMappedBytes = size_t{64} << 10;
  static constexpr size_t kAlign = 64;  // a cache line
  static constexpr size_t kPageBytes = 4096;
  static constexpr size_t kMaxBytes = size_t{1} << 46;

  void Free() {
    if (data_ == nullptr) return;
    size_t bytes = count_ * sizeof(T);
    if (bytes >= kMappedBytes) {
      munmap(data_, bytes);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
  }

  T* data_ = nullptr;
  size_t count_ = 0;
};
