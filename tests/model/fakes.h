// In-memory stand-ins for the files a merge reads and writes, shared by the
// tests and the fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "base/byte_stream.h"

// Delivers its bytes in reads of at most `chunk` bytes (0: as many as asked
// for), or with a seed, of random sizes from 1 to 9. Traps on misuse.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  MemorySource(std::string_view bytes, unsigned seed) : bytes_(bytes), random_(seed), chopped_(true) {}

  size_t Read(char* buffer, size_t capacity) override {
    if (closed_) std::abort();  // read after close
    size_t n = std::min(capacity, bytes_.size() - position_);
    if (chopped_) n = std::min(n, size_t{1} + random_() % 9);
    if (chunk_ != 0) n = std::min(n, chunk_);
    bytes_.copy(buffer, n, position_);
    position_ += n;
    return n;
  }
  // A reader may end a source only once, and only once it has read it all.
  void Close() override {
    if (closed_ || position_ != bytes_.size()) std::abort();
    closed_ = true;
  }

 private:
  std::string_view bytes_;
  size_t chunk_ = 0;
  std::minstd_rand random_;
  bool chopped_ = false;
  size_t position_ = 0;
  bool closed_ = false;
};

class StringSink : public ByteSink {
 public:
  void Write(const char* bytes, size_t length) override {
    if (closed) std::abort();  // write after close
    text.append(bytes, length);
  }
  void Close() override {
    if (closed) std::abort();  // closed twice
    closed = true;
  }
  std::string text;
  bool closed = false;
};
