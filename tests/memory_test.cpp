// Too little memory, on any thread and in any stage, ends with the memory
// message and status 1: never an abort, never another message. What is
// dropped or shared is not held.
#include <string>

#include "test_support.h"

namespace {

class MemorySweepTest : public ProgramTest, public testing::WithParamInterface<int> {};

TEST_P(MemorySweepTest, EveryLimitEndsCleanly) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
  ASSERT_EQ(
      Shell("awk 'BEGIN { srand(1); for (i = 0; i < 20000; i++) { s = \"\"; n = 50 + int(rand() * 250);"
            " for (j = 0; j < n; j++) s = s substr(\"ACGT\", 1 + int(rand() * 4), 1); print \">r\" i; print s } }'"
            " > in.fa")
          .status,
      0);
  const std::string threads = std::to_string(GetParam());
  for (int limit = 20000; limit <= 112500; limit += 1250) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    RunResult r =
        Shell("ulimit -v " + std::to_string(limit) + " && \"$VEMO\" --threads " + threads + " -o out.fa in.fa in.fa");
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1);
    // A thread's stack that cannot be mapped is a thread that cannot start.
    EXPECT_TRUE(r.err == "Fatal error: failed to allocate memory in Vemo\n" ||
                r.err == "Fatal error: failed to allocate memory in DejaVuAdd\n" ||
                r.err ==
                    "Fatal error: failed to allocate memory in Vemo\n"
                    "vemo: cannot start a thread: Resource temporarily unavailable\n")
        << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, MemorySweepTest, testing::Values(1, 2, 8));

}  // namespace

namespace {

// A name is held once however many records carry it: 60,000 bare headers
// after one 64 KB name used to copy the name for each, 1.8 GB in all.
TEST(MemoryBoundTest, RecordsThatShareALongNameShareItsMemory) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
  class Folder : public ProgramTest {
   public:
    void TestBody() override {}
    using ProgramTest::Read;
    using ProgramTest::SetUp;
    using ProgramTest::Shell;
    using ProgramTest::TearDown;
  } folder;
  folder.SetUp();
  RunResult r = folder.Shell(
      "{ printf '>'; head -c 65536 /dev/zero | tr '\\0' x; printf '\\nA\\n';"
      " awk 'BEGIN { for (i = 0; i < 60000; i++) { print \">\"; print \"C\" i } }'; } > in.fa && "
      "ulimit -v 400000 && \"$VEMO\" --threads 1 -o out.fa in.fa && wc -l < out.fa");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "120002\n");
  folder.TearDown();
}

}  // namespace

namespace {

class DroppedBytesTest : public ProgramTest, public testing::WithParamInterface<int> {};

// The bytes after a NUL on a line are dropped as they are read: 600 MB of
// them, after a header and a sequence, fit in a run of 500 MB of address
// space, where holding them until their line ends could not. (Each thread
// reserves address space for its stack and its allocator's arena: at 8
// threads 400 MB is too tight to start them all every time.)
TEST_P(DroppedBytesTest, BytesAfterANulAreNotHeld) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
  RunResult r = Shell(
      "{ printf '>a\\nAC\\0'; head -c 600000000 /dev/zero | tr '\\0' x; printf '\\nGG\\n>b\\nTT\\n'; } | "
      "(ulimit -v 500000 && \"$VEMO\" --threads " +
      std::to_string(GetParam()) + " -o out.fa /dev/stdin)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.fa"), ">a\nACGG\n>b\nTT\n");
}

INSTANTIATE_TEST_SUITE_P(Threads, DroppedBytesTest, testing::Values(1, 8));

}  // namespace
