// Memory pages, for buffers that the kernel copies file data into or out of.
//
// The kernel copies with `rep movsb`, which on some processors (AMD Zen
// among them) runs two to three times slower when the destination lies a
// few bytes past the source's alignment. A file's cached data starts on a
// page, so buffers that read or write whole pages of a file start on one
// too; malloc's large blocks start 16 bytes into a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

constexpr size_t kPageBytes = 4096;

// How many bytes from `at` to the next page boundary (0 on one).
inline size_t BytesToPageBoundary(const void* at) {
  return (kPageBytes - reinterpret_cast<uintptr_t>(at) % kPageBytes) % kPageBytes;
}

// Gives a container memory that starts on a page boundary.
template <class T>
struct PageAlignedAllocator {
  using value_type = T;
  PageAlignedAllocator() = default;
  template <class U>
  explicit PageAlignedAllocator(const PageAlignedAllocator<U>& /*other*/) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kPageBytes}));
  }
  void deallocate(T* p, size_t /*n*/) { ::operator delete (p, std::align_val_t{kPageBytes}); }
  template <class U>
  bool operator==(const PageAlignedAllocator<U>& /*other*/) const {
    return true;
  }
};

using PageBytes = std::vector<uint8_t, PageAlignedAllocator<uint8_t>>;
