// The first failure stops every stage at once, even one blocked on an input
// that delivers nothing: an idle FIFO, a decompressor that stalls.
#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

const std::string kWriteFull = "Vemo/FATAL error: unable to write file >/dev/full<\nvemo: No space left on device\n";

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
  Shell("[ -s writer.pid ] && kill \"$(cat writer.pid)\"; exit 0");
}

const StallCase kStalls[] = {
    {"IdleFifo", "mkfifo stalled.fifo && { sleep 3600 > stalled.fifo & echo $! > writer.pid; }", "stalled.fifo", ""},
    {"DecompressorThatStalls",
     "mkdir bin && printf '#!/bin/sh\\nexec sleep 3600\\n' > bin/zstd && chmod +x bin/zstd && echo x > stalled.zst",
     "stalled.zst", "PATH=\"$PWD/bin:$PATH\""},
};

INSTANTIATE_TEST_SUITE_P(Stalls, StopTest, testing::ValuesIn(kStalls),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace

namespace {

// After a write fails, the output and the cluster table stop at the same
// record, whatever the thread count: the table lists as kept only records
// that reached the output, and the output holds no record the table could
// have listed but does not.
class WriteFailureTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(WriteFailureTest, OutputAndTableAgreeForEveryThreadCount) {
  std::string records;
  for (int i = 0; i < 30000; ++i) records += ">r" + std::to_string(i) + "\n" + std::to_string(i * 7919) + "ACGT\n";
  Write("in.fa", records + records);
  std::string outputs[2], tables[2];
  for (int t = 0; t < 2; ++t) {
    std::string threads = t == 0 ? "1" : "8";
    RunResult r = Shell(std::string("{ \"$VEMO\" --threads ") + threads + " " + GetParam() +
                        " in.fa 2>err; echo $? > status; }" + " | head -c 300000 > piped.fa");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("status"), "1\n");
    outputs[t] = Read("piped.fa") + Read("out.fa");
    tables[t] = Read("t.tsv");
    std::remove(Path("out.fa").c_str());
  }
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the output depends on the thread count: " << outputs[0].size()
                                        << " bytes with one thread, " << outputs[1].size() << " with eight";
  EXPECT_TRUE(tables[0] == tables[1]) << "the table depends on the thread count: " << tables[0].size()
                                      << " bytes with one thread, " << tables[1].size() << " with eight";
  // Every record the table lists as kept is, whole, in the output.
  RunResult kept = Shell("awk -F'\\t' '$5 == \"kept\" { print \">\" $2 }' t.tsv > kept.txt; wc -l < kept.txt");
  std::string listed = Read("kept.txt");
  for (size_t at = 0, n = 0; at < listed.size() && n < 100000; ++n) {
    size_t end = listed.find('\n', at);
    std::string header = listed.substr(at, end - at) + "\n";
    ASSERT_NE(outputs[0].find(header), std::string::npos) << header << " is listed kept but is not in the output";
    at = end + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, WriteFailureTest,
                         testing::Values("--clusters /dev/full -o out.fa", "--clusters t.tsv -o /dev/stdout"));

}  // namespace
