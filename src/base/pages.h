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

constexpr size_t kPageBytes = 4096;

// How many bytes from `at` to the next page boundary (0 on one).
inline size_t BytesToPageBoundary(const void* at) {
  return (kPageBytes - reinterpret_cast<uintptr_t>(at) % kPageBytes) % kPageBytes;
}
