// Interrupted runs: what was accepted is written out, the outputs are left
// valid, the status tells the signal, and no decompressor lives on.
#include <string>

#include "test_support.h"

namespace {

const std::string kScripts = TESTS_DIR "/scripts/";

class InterruptTest : public ProgramTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (kUnderThreadSanitizer)
      GTEST_SKIP() << "ThreadSanitizer's own thread, started before main, takes signals the program blocks";
    for (int i = 0; i < 20000; ++i) big_ += ">r" + std::to_string(i) + "\n" + std::to_string(i * 7919) + "ACGT\n";
    Write("big.fa", big_);
  }
  std::string big_;
};

// Once, to the program or to its whole group: the run stops, writes what it
// accepted and closes the outputs as valid files (the compressor, in a group
// of its own, is not killed by the terminal's Ctrl-C).
TEST_P(InterruptTest, StopsWithValidOutputs) {
  ASSERT_EQ(Shell(kScripts + "interrupt.sh " + GetParam()).status, 0);
  EXPECT_EQ(Read("status"), "130\n");
  EXPECT_EQ(Read("err"), "Vemo/FATAL error: interrupted\n");
  EXPECT_EQ(Shell("zstd -t -q out.fa.zst && bzip2 -t t.tsv.bz2").status, 0) << "outputs left cut short";
  std::string out = ReadCompressed("out.fa.zst", "zstd");
  EXPECT_EQ(out.substr(0, big_.size()), big_) << "records accepted before the signal are missing";
  EXPECT_EQ(ReadCompressed("t.tsv.bz2", "bzip2").substr(0, 5), "file\t");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::Values("once", "group"));

// Twice: the second signal ends the process at once, and its decompressor,
// blocked on an input that sends nothing, is ended with it.
TEST_F(InterruptTest, SecondSignalEndsAtOnceAndLeavesNoDecompressor) {
  ASSERT_EQ(Shell(kScripts + "interrupt.sh twice").status, 0);
  EXPECT_EQ(Read("status"), "143\n");
  EXPECT_EQ(Read("left"), "") << "decompressors that outlived the run";
}

}  // namespace
