// A hint to start loading a cache line that will be read soon.
#pragma once

// An asm statement, since GCC drops a __builtin_prefetch that is all an
// inlined function does.
inline void PrefetchLine(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const unsigned char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}
