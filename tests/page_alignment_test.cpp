// Blocks are read to page boundaries, where the kernel copies fastest; the
// bytes themselves must come out exactly as they went in.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/stop_signal.h"
#include "io/input_reader.h"
#include "model/fakes.h"

namespace {

bool OnPage(const char* at) { return reinterpret_cast<uintptr_t>(at) % 4096 == 0; }

std::string Pattern(size_t length, size_t seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
  return bytes;
}

TEST(PageAlignmentTest, BlocksAreReadToAPageBoundaryBehindTheirRoom) {
  const std::string input = Pattern((size_t{5} << 20) + 123, 1);
  for (bool threaded : {false, true}) {
    StopSignal stop;
    InputReader reader(
        1, [&](size_t) { return std::make_unique<MemorySource>(input, size_t{0}); },
        threaded ? Threading::kOwnThread : Threading::kInline, size_t{1} << 20, size_t{64} << 10, stop);
    std::string read;
    while (InputBlock* block = reader.Next()) {
      if (block->kind == InputBlock::Kind::kBytes) {
        EXPECT_TRUE(OnPage(block->Data())) << "block at " << read.size();
        EXPECT_GE(block->start, size_t{64} << 10);
        read.append(block->Data(), block->Length());
      }
      reader.Release(block);
    }
    EXPECT_TRUE(read == input) << (threaded ? "own thread" : "inline");
  }
}

}  // namespace
