// Progress and summary on a terminal, and silence without one.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The input arrives in two parts a second and a half apart, through a FIFO
// named by the printf format `name`, exported as $N, so the run lasts long
// enough to show progress.
std::string SlowInput(const std::string& name) {
  return "N=\"$(printf '" + name + "')\" && export N && sh " TESTS_DIR "/scripts/slow_input.sh \"$N\" && ";
}
const std::string kSlowInput = SlowInput("slow.fa");

// The progress lines drawn: what follows each carriage return and erase,
// without the summary, which ends its line.
std::vector<std::string> ProgressLines(const std::string& screen) {
  const std::string mark = "\r\033[K";
  std::vector<std::string> lines;
  for (size_t at = screen.find(mark); at != std::string::npos;) {
    size_t next = screen.find(mark, at + mark.size());
    std::string line =
        screen.substr(at + mark.size(), next == std::string::npos ? std::string::npos : next - at - mark.size());
    if (!line.empty() && line.find('\n') == std::string::npos) lines.push_back(line);
    at = next;
  }
  return lines;
}

// Columns taken by `line` on a UTF-8 terminal: one per character.
size_t Columns(const std::string& line) {
  size_t columns = 0;
  for (char c : line) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return columns;
}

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
  // Not gzip at all: found when it is reached, after the progress shown.
  RunResult r = Shell(kSlowInput + "printf garbage > bad.gz && script -qfec '\"$VEMO\" -o out.fa slow.fa bad.gz' " +
                      "/dev/null > screen.txt");
  std::string screen = Read("screen.txt");
  const std::string message = "Vemo/FATAL error: unable to read file >bad.gz<";
  ASSERT_NE(screen.find(message), std::string::npos) << screen;
  EXPECT_EQ(screen.find("vemo: 1 input"), std::string::npos) << "no summary for a failed run";
  EXPECT_EQ(screen.substr(screen.find(message) - 4, 4), "\r\033[K") << screen;
}

INSTANTIATE_TEST_SUITE_P(Threads, TerminalTest, testing::Values("1", "4"));

// A name that sets the title, rings, clears the screen and breaks the line.
TEST_F(TerminalTest, ControlBytesInANameAreShownEscaped) {
  RunResult r = Shell(SlowInput("evil\\033]0;PWNED\\a\\033[2J\\nx.fa") +
                      "script -qfec 'stty cols 200; \"$VEMO\" -o out.fa \"$N\"' /dev/null > screen.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen = Read("screen.txt");
  std::vector<std::string> lines = ProgressLines(screen);
  ASSERT_FALSE(lines.empty()) << screen;
  EXPECT_EQ(lines[0].substr(0, 43), "vemo: [1/1] evil\\e]0;PWNED\\x07\\e[2J\\nx.fa: ") << lines[0];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\033\a\n"), std::string::npos) << line;
  }
  EXPECT_EQ(screen.find("\033]"), std::string::npos);
  EXPECT_EQ(screen.find("\033[2J"), std::string::npos);
}

class TerminalWidthTest : public ProgramTest, public testing::WithParamInterface<int> {};

// `stty cols` inside the session sets the terminal's width, as a resized
// window would.
TEST_P(TerminalWidthTest, NoLineIsWiderThanTheTerminal) {
  int columns = GetParam();
  const std::string name = "a_rather_long_name_for_a_file_of_reads_from_run_0042_barcode_17_filtered.fa";
  RunResult r = Shell(SlowInput(name) + "script -qfec 'stty cols " + std::to_string(columns) +
                      "; \"$VEMO\" -o out.fa \"$N\"' /dev/null > screen.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen = Read("screen.txt");
  std::vector<std::string> lines = ProgressLines(screen);
  ASSERT_FALSE(lines.empty()) << screen;
  for (const std::string& line : lines) {
    EXPECT_LT(Columns(line), static_cast<size_t>(columns)) << line;
    EXPECT_EQ(line.substr(0, 15), "vemo: [1/1] a_r") << "the start of the name: " << line;
    EXPECT_NE(line.find("..."), std::string::npos) << "the name shortened in its middle: " << line;
  }
  EXPECT_NE(screen.find("vemo: 1 input, 6,001 records read"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Columns, TerminalWidthTest, testing::Values(80, 40));

// While the first of two files is read, the estimate counts the second too:
// a stand-in decompressor holds the small first file back for a second and
// a half, then the large second one is read at once.
TEST_F(TerminalTest, EstimateCoversEveryInput) {
  Write("small.zst", ">s1\nACGT\n>s2\nGGTT\n");
  std::string large;
  for (int i = 0; i < 40000; ++i) large += ">l" + std::to_string(i) + "\nACGTACGT" + std::to_string(i) + "\n";
  Write("large.fa", large);
  RunResult r = Shell(
      "mkdir bin && printf '#!/bin/sh\\nhead -c 4\\nsleep 1.5\\nexec cat\\n' > bin/zstd && chmod +x bin/zstd && "
      "PATH=\"$PWD/bin:$PATH\" script -qfec '\"$VEMO\" -o out.fa small.zst large.fa' /dev/null > screen.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string screen = Read("screen.txt");
  std::vector<std::string> lines = ProgressLines(screen);
  ASSERT_FALSE(lines.empty()) << screen;
  const std::string start = "vemo: [1/2] small.zst: 18 B of 18 B | total 0% | ";
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  EXPECT_EQ(Read("out.fa").substr(0, 18), ">s1\nACGT\n>s2\nGGTT\n");
}

}  // namespace
