// Progress and summary on a terminal, and silence without one.
#include <string>

#include "test_support.h"

namespace {

// The input arrives in two parts a second and a half apart, through a FIFO,
// so the run lasts long enough to show progress.
const std::string kSlowInput =
    "mkfifo slow.fa && { { i=0; while [ $i -lt 3000 ]; do echo \">r$i\"; echo \"ACGT$i\"; echo \">d$i\";"
    " echo ACGT; i=$((i+1)); done; sleep 1.5; echo '>last'; echo TTTT; } > slow.fa & } && ";

class TerminalTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(TerminalTest, ProgressIsRedrawnInPlaceThenSummarized) {
  std::string threads = GetParam();
  RunResult r =
      Shell(kSlowInput + "script -qfec '\"$VEMO\" --threads " + threads + " -o out.fa slow.fa' /dev/null > screen.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen = Read("screen.txt");
  EXPECT_NE(screen.find("\r\033[Kvemo: [1/1] slow.fa: "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" records, "), std::string::npos) << screen;
  const std::string summary = "\r\033[Kvemo: 1 input, 6,001 records read, 3,002 written, 2,999 dropped, ";
  size_t at = screen.rfind(summary);
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.find('\n', at), screen.size() - 1) << "the summary is the last line";
  EXPECT_EQ(Read("out.fa").substr(0, 12), ">r0\nACGT0\n>d");
}

TEST_P(TerminalTest, NothingIsWrittenWithoutATerminal) {
  std::string threads = GetParam();
  RunResult r = Shell(kSlowInput + "\"$VEMO\" --threads " + threads + " -o out.fa slow.fa 2> err.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("err.txt"), "");
  EXPECT_EQ(r.out, "");
}

TEST_F(TerminalTest, MessageStartsOnACleanLine) {
  RunResult r = Shell(kSlowInput + "script -qfec '\"$VEMO\" -o out.fa slow.fa nope.fa' /dev/null > screen.txt");
  std::string screen = Read("screen.txt");
  const std::string message = "GetStreamIn/FATAL error: unable to read file >nope.fa<";
  ASSERT_NE(screen.find(message), std::string::npos) << screen;
  EXPECT_EQ(screen.find("vemo: 1 input"), std::string::npos) << "no summary for a failed run";
  EXPECT_EQ(screen.substr(screen.find(message) - 4, 4), "\r\033[K") << screen;
}

INSTANTIATE_TEST_SUITE_P(Threads, TerminalTest, testing::Values("1", "4"));

}  // namespace
