// Interrupted runs: what was accepted is written out, the outputs are left
// valid, the status tells the signal, and no child lives on. A signal
// ignored at start stays ignored; a stalled input or output does not hold a
// stop up; a second signal abandons what is still being finished.
#include <algorithm>
#include <string>
#include <tuple>

#include "test_support.h"

namespace {

const std::string kScripts = TESTS_DIR "/scripts/";

std::string Interrupted(const std::string& reason) { return "Vemo/FATAL error: interrupted\nvemo: " + reason + "\n"; }

class InterruptTest : public ProgramTest {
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

class OneSignalTest : public InterruptTest, public testing::WithParamInterface<const char*> {};

// Once, to the program or to its whole group: the run stops, writes what it
// accepted and closes the outputs as valid files (the compressor, in a group
// of its own, is not killed by the terminal's Ctrl-C).
TEST_P(OneSignalTest, StopsWithValidOutputs) {
  ASSERT_EQ(Shell(kScripts + "interrupt.sh " + GetParam()).status, 0);
  EXPECT_EQ(Read("status"), "130\n");
  EXPECT_EQ(Read("err"), Interrupted("interrupted by SIGINT"));
  EXPECT_EQ(Shell("zstd -t -q out.fa.zst && bzip2 -t t.tsv.bz2").status, 0) << "outputs left cut short";
  std::string out = ReadCompressed("out.fa.zst", "zstd");
  EXPECT_EQ(out.substr(0, big_.size()), big_) << "records accepted before the signal are missing";
  EXPECT_EQ(ReadCompressed("t.tsv.bz2", "bzip2").substr(0, 5), "file\t");
}

INSTANTIATE_TEST_SUITE_P(Signals, OneSignalTest, testing::Values("once", "group"));

// Two at once, while a decompressor waits on an input that sends nothing:
// whichever ends the process, the decompressor is ended with it.
TEST_F(InterruptTest, TwoSignalsLeaveNoDecompressor) {
  ASSERT_EQ(Shell(kScripts + "interrupt.sh twice").status, 0);
  EXPECT_EQ(Read("status"), "143\n");
  EXPECT_EQ(Read("left"), "") << "decompressors that outlived the run";
}

class IgnoredSignalTest : public InterruptTest, public testing::WithParamInterface<const char*> {};

// nohup ignores SIGHUP, a shell its background jobs' SIGINT; a signal
// ignored when the program started is ignored by the run too, which goes on
// to its end.
TEST_P(IgnoredSignalTest, RunGoesOnToItsEnd) {
  ASSERT_EQ(Shell(kScripts + "ignored_signal.sh " + GetParam()).status, 0);
  EXPECT_EQ(Read("status"), "0\n");
  EXPECT_EQ(Read("err"), "");
  EXPECT_EQ(Read("out.fa"), big_ + ">s1\nCCCCGGGG\n>s2\nTTTTAAAA\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest, testing::Values("HUP", "INT", "TERM"));

struct StallCase {
  const char* title;
  const char* stall;  // for stalled.sh
  bool reads;         // the run reads a pipe into out.fa
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.title; }

class StalledTest : public InterruptTest, public testing::WithParamInterface<std::tuple<StallCase, const char*>> {};

// A stop is acted on at once, whatever the run waits on: a writer that
// sends nothing, a compressed input whose writer pauses, an output FIFO
// nobody opens. The run ends before the pause does (20 seconds: a bound
// on nothing but the hang), with the interrupt's message and status, the
// records it wrote whole.
TEST_P(StalledTest, StopEndsTheRunBeforeThePause) {
  const auto& [c, threads] = GetParam();
  ASSERT_EQ(Shell("gzip -c big.fa > big.fa.gz && bzip2 -c big.fa > big.fa.bz2").status, 0);
  ASSERT_EQ(Shell(kScripts + "stalled.sh " + c.stall + " " + threads).status, 0);
  EXPECT_EQ(Read("pause"), "ongoing\n") << "the run waited for the pause to end";
  EXPECT_EQ(Read("status"), "143\n");
  EXPECT_EQ(Read("err"), Interrupted("interrupted by SIGTERM"));
  if (c.reads) {
    std::string out = Read("out.fa");
    EXPECT_TRUE(big_.compare(0, out.size(), out) == 0 && (out.empty() || big_[out.size()] == '>'))
        << "not the whole first records: " << out.size() << " bytes";
  }
}

const StallCase kStalls[] = {
    {"SilentStandardInput", "stdin", true},
    {"GzipPipeThatPauses", "gz", true},
    {"Bzip2PipeThatPauses", "bz2", true},
    {"OutputFifoWithoutReader", "fifo-out", false},
};

INSTANTIATE_TEST_SUITE_P(Stalls, StalledTest, testing::Combine(testing::ValuesIn(kStalls), testing::Values("1", "4")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).title) + "_threads" + std::get<1>(info.param);
                         });

struct FinishingCase {
  const char* mode;  // for finishing.sh
  bool terminal;
  bool twice;
};
void PrintTo(const FinishingCase& c, std::ostream* os) { *os << c.mode; }

class FinishingTest : public InterruptTest, public testing::WithParamInterface<FinishingCase> {};

// An xz output takes long to finish after the first signal. On a terminal
// the program says so at once, on one line; off one it says nothing more.
// A second signal ends the compressor too, and says the output was
// abandoned; no process of the compressor's survives it.
TEST_P(FinishingTest, SecondSignalAbandonsWhatIsBeingFinished) {
  const FinishingCase& c = GetParam();
  ASSERT_EQ(Shell(kScripts + "finishing.sh " + c.mode).status, 0);
  EXPECT_EQ(Read("left"), "") << "processes of the compressor that outlived the program";
  const std::string reason =
      c.twice ? "interrupted twice: out.fa.xz abandoned, left incomplete" : "interrupted by SIGINT";
  if (!c.terminal) {
    EXPECT_EQ(Read("status"), c.twice ? "143\n" : "130\n");
    EXPECT_EQ(Read("err"), Interrupted(reason));
  } else {
    EXPECT_EQ(Read("status"), "130\n");
    std::string screen = Read("screen");
    const std::string line = "^C\r\033[Kvemo: interrupted, finishing out.fa.xz (Ctrl-C again to abandon it)\r\n";
    const std::string end = "Vemo/FATAL error: interrupted\r\nvemo: " + reason + "\r\n";
    std::string expected = line + (c.twice ? "^C\r\033[K" : "") + end;
    EXPECT_EQ(screen.substr(screen.size() - std::min(screen.size(), expected.size())), expected) << screen;
  }
  if (!c.twice) {
    EXPECT_EQ(Shell("xz -t out.fa.xz").status, 0) << "the output left cut short";
    EXPECT_EQ(ReadCompressed("out.fa.xz", "xz").substr(0, big_.size()), big_);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, FinishingTest,
                         testing::Values(FinishingCase{"tty-once", true, false}, FinishingCase{"tty-twice", true, true},
                                         FinishingCase{"once", false, false}, FinishingCase{"twice", false, true}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           return name == "tty-once"    ? "TerminalOnce"
                                  : name == "tty-twice" ? "TerminalTwice"
                                  : name == "once"      ? "Once"
                                                        : "Twice";
                         });

}  // namespace
