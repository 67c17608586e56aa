// The first failure stops every stage at once, even one blocked on an input
// that delivers nothing: an idle FIFO, a decompressor that stalls.
#include <string>

#include "test_support.h"

namespace {

const std::string kWriteFull = "Vemo/FATAL error: unable to write file >/dev/full<\n";

struct StallCase {
  const char* title;
  std::string setup;  // makes `stalled.*`, an input that delivers nothing for minutes
  std::string input;
  std::string env;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.title; }

class StopTest : public ProgramTest, public testing::WithParamInterface<StallCase> {};

// The output fails while the reader waits on the stalled input; the run must
// end with the write message long before that input's writer gives up (the
// timeout is a hang guard, not a measure of speed).
TEST_P(StopTest, WriteFailureIsReportedWhileAnInputStalls) {
  const StallCase& c = GetParam();
  std::string big;
  for (int i = 0; i < 100000; ++i) big += ">r" + std::to_string(i) + "\n" + std::to_string(i * 7919) + "ACGT\n";
  Write("big.fa", big);
  ASSERT_EQ(Shell(c.setup).status, 0);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    RunResult r = Shell(c.env + " timeout 60 \"$VEMO\" --threads " + threads + " -o /dev/full big.fa " + c.input +
                        " 2>err; echo $? > status; exec 4<>stalled.fifo 2>/dev/null; exit 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("status"), "1\n") << "124 means the run waited for the stalled input";
    EXPECT_EQ(Read("err"), kWriteFull);
  }
  Shell("pkill -f 'sleep 3600' ; exit 0");
}

const StallCase kStalls[] = {
    {"IdleFifo", "mkfifo stalled.fifo && { sleep 3600 > stalled.fifo & }", "stalled.fifo", ""},
    {"DecompressorThatStalls",
     "mkdir bin && printf '#!/bin/sh\\nexec sleep 3600\\n' > bin/zstd && chmod +x bin/zstd && echo x > stalled.zst",
     "stalled.zst", "PATH=\"$PWD/bin:$PATH\""},
};

INSTANTIATE_TEST_SUITE_P(Stalls, StopTest, testing::ValuesIn(kStalls),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
