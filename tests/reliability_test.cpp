// The program under faults from its surroundings: compressors that fail,
// few descriptors, a reader that goes away, too little memory, inputs that
// are no regular files. Every test also checks that the program leaves no
// process behind: the test adopts any orphan of it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// A failure's line and the reason after it.
std::string ReadMessage(const std::string& path, const std::string& reason) {
  return "Vemo/FATAL error: unable to read file >" + path + "<\nvemo: " + reason + "\n";
}
std::string WriteMessage(const std::string& path, const std::string& reason) {
  return "Vemo/FATAL error: unable to write file >" + path + "<\nvemo: " + reason + "\n";
}
const std::string kNoMemory = "Fatal error: failed to allocate memory in Vemo\n";

// The default thread count and one; the output must not depend on it.
const std::vector<std::string> kThreadChoices = {"--threads 1", ""};

// A gzip file of `content` in stored (uncompressed) blocks: thousands of
// small inputs are made without starting thousands of compressors.
std::string StoredGzip(const std::string& content) {
  std::array<uint32_t, 256> table;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : content) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  auto little = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t done = 0;
  do {
    size_t n = std::min<size_t>(content.size() - done, 65535);
    out.push_back(done + n == content.size() ? 1 : 0);  // final block flag, stored type
    little(out, static_cast<uint32_t>(n), 2);
    little(out, static_cast<uint32_t>(~n & 0xFFFF), 2);
    out.append(content, done, n);
    done += n;
  } while (done < content.size());
  little(out, crc, 4);
  little(out, static_cast<uint32_t>(content.size()), 4);
  return out;
}

// A zstd frame of `content` (at most 255 bytes) in one raw block, for the
// same reason.
std::string StoredZstd(const std::string& content) {
  uint32_t block = static_cast<uint32_t>(content.size()) << 3 | 1;  // last block, raw
  std::string out("\x28\xb5\x2f\xfd\x20", 5);                       // single segment, 1-byte size
  out.push_back(static_cast<char>(content.size()));
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((block >> (8 * i)) & 0xFF));
  return out + content;
}

// Distinct one-line records, as the program writes them.
std::string Records(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ">" + prefix + std::to_string(i) + "\n" + std::to_string(i * 7919) + "ACGT\n";
  return text;
}

class ReliabilityTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    ExpectNothingLeftBehind();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ProgramTest::TearDown();
  }

  // A child the program did not wait for (a zombie, or a compressor still
  // running) is ours once the program has exited. Reports and ends each.
  void ExpectNothingLeftBehind() {
    std::string left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      std::string stat = ReadFile(entry.path() / "stat");
      size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent != getpid()) continue;
      left += stat.substr(open, close - open + 1) + " state " + state + "\n";
      kill(std::stoi(entry.path().filename().string()), SIGKILL);
    }
    EXPECT_EQ(left, "") << "processes left behind";
    int status;
    while (waitpid(-1, &status, 0) > 0) {
    }
  }

  // Installs `script` in bin/ as `program`, with $real naming the real
  // one, so that with bin/ first on PATH it is the program that runs.
  void InstallStandIn(const std::string& program, const std::string& script) {
    std::filesystem::create_directory(Path("bin"));
    Write("bin/" + program, "#!/bin/sh\nreal=/usr/bin/" + program + "\n" + script);
    std::filesystem::permissions(Path("bin/" + program), std::filesystem::perms::owner_all);
  }
  std::string StandInPath() const { return "PATH=" + Path("bin").string() + ":/usr/bin:/bin"; }
};

struct CompressorFault {
  const char* title;
  std::string program;  // the kind's program the stand-in replaces
  std::string suffix;
  std::string script;  // the stand-in; it runs the real program as "$real"
  bool input_side;     // it decompresses an input, rather than compressing the output
  int filler;          // records added to the plain input, for an output larger than a pipe
  std::string reason;  // why the output could not be written
};
void PrintTo(const CompressorFault& c, std::ostream* os) { *os << c.title; }

class CompressorFaultTest : public ReliabilityTest, public testing::WithParamInterface<CompressorFault> {};

// Passes on half of what the real one gives, then fails.
const std::string kHalfThenFail =
    "t=$(mktemp) || exit 2\n\"$real\" \"$@\" > \"$t\"\nn=$(wc -c < \"$t\")\nhead -c $((n / 2)) \"$t\"\n"
    "rm -f \"$t\"\nexit 1\n";
// Passes on its first bytes, then dies of a signal.
const std::string kSomeThenKilled = "\"$real\" \"$@\" | head -c 100\nkill -9 $$\n";
// Dies while the program is still writing to it: the program's write fails.
const std::string kKilledWhileFed = "head -c 1000 | \"$real\" \"$@\"\nkill -9 $$\n";
// Succeeds without reading its input at all.
const std::string kSucceedsWithoutReading = "exit 0\n";

TEST_P(CompressorFaultTest, EndsWithTheMessageOfItsSideAndAValidOutput) {
  const CompressorFault& c = GetParam();
  const std::string plain = ">a\nAACC\n>b\nACGT\n" + Records("f", c.filler);
  Write("first.fa", plain);
  // The record being read when the decompressor fails is cut, so dropped,
  // and the one after it never arrives.
  const std::string second = "second.fa" + c.suffix, out = "out.fa" + c.suffix;
  WriteCompressed(second, c.program, ">y\n" + std::string(20000, 'G') + "\n>z\nCCCC\n");
  InstallStandIn(c.program, c.script);
  std::vector<std::string> args = c.input_side ? std::vector<std::string>{"-o", "out.fa", "first.fa", second}
                                               : std::vector<std::string>{"-o", out, "first.fa"};
  RunResult r =
      RunThreads(args, c.input_side ? std::vector<std::string>{"out.fa"} : std::vector<std::string>{}, {StandInPath()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.input_side ? ReadMessage(second, c.reason) : WriteMessage(out, c.reason));
  if (c.input_side) {
    EXPECT_EQ(Read("out.fa"), plain);
  } else {
    // A compressor cut short leaves a cut file: what it holds is the start
    // of the right output.
    ASSERT_EQ(Shell(c.program + " -cd < " + out + " > partial 2>/dev/null; exit 0").status, 0);
    std::string partial = Read("partial");
    EXPECT_EQ(plain.substr(0, partial.size()), partial);
  }
}

// zstd reads the input's own descriptor; bzip2 reads a pipe fed by the
// program, with the marker after the input.
const CompressorFault kCompressorFaults[] = {
    {"OutputCompressorFailsAfterHalf", "zstd", ".zst", kHalfThenFail, false, 0, "zstd exited with status 1"},
    {"OutputCompressorKilledAtTheEnd", "zstd", ".zst", kSomeThenKilled, false, 0, "zstd was killed by signal 9"},
    {"OutputCompressorKilledWhileFed", "zstd", ".zst", kKilledWhileFed, false, 200000, "zstd was killed by signal 9"},
    {"Bzip2OutputCompressorKilledWhileFed", "bzip2", ".bz2", kKilledWhileFed, false, 200000,
     "bzip2 was killed by signal 9"},
    {"InputDecompressorFailsAfterHalf", "zstd", ".zst", kHalfThenFail, true, 0, "zstd exited with status 1"},
    {"InputDecompressorKilledAfterSome", "zstd", ".zst", kSomeThenKilled, true, 0, "zstd was killed by signal 9"},
    {"Bzip2InputDecompressorFailsAfterHalf", "bzip2", ".bz2", kHalfThenFail, true, 0, "bzip2 exited with status 1"},
    {"Bzip2InputDecompressorKilledAfterSome", "bzip2", ".bz2", kSomeThenKilled, true, 0,
     "bzip2 was killed by signal 9"},
    {"InputDecompressorSucceedsWithoutReading", "zstd", ".zst", kSucceedsWithoutReading, true, 0,
     "zstd ended before it had read its whole input"},
    {"Bzip2InputDecompressorSucceedsWithoutReading", "bzip2", ".bz2", kSucceedsWithoutReading, true, 0,
     "bzip2 ended before it had read its whole input"},
};

INSTANTIATE_TEST_SUITE_P(Faults, CompressorFaultTest, testing::ValuesIn(kCompressorFaults),
                         [](const auto& info) { return std::string(info.param.title); });

// Each input's decompressor and descriptors must be gone before the next
// is opened: 2,000 compressed inputs (gzip read in process, every fourth
// zstd through its program) in 64 descriptors, and while the last one (a
// FIFO kept open) is read, the program's only child is the output's
// compressor, no zombie of an earlier input.
TEST_F(ReliabilityTest, ManyCompressedInputsInFewDescriptorsLeaveNoChildBehind) {
  const int kInputs = 2000;
  std::string expected, names;
  for (int i = 1; i <= kInputs; ++i) {
    std::string record = ">r" + std::to_string(i) + "\nACGT" + std::to_string(i % 1000) + "\n";
    if (i <= 1000) expected += record;
    std::string name = "in" + std::to_string(i) + (i % 4 == 0 ? ".fa.zst" : ".fa.gz");
    Write(name, i % 4 == 0 ? StoredZstd(record) : StoredGzip(record));
    names += " " + name;
  }
  expected += ">fifo\nTTTTGGGG\n";
  for (const std::string& threads : kThreadChoices) {
    SCOPED_TRACE(threads);
    RunResult r = Shell(std::string("sh ") + TESTS_DIR + "/scripts/fifo_last_input.sh '" + threads + "'" + names);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("status"), "0\n") << Read("err");
    EXPECT_EQ(Read("err"), "");
    std::istringstream children(Read("children"));
    std::string stat, command, extra;
    ASSERT_TRUE(children >> stat >> command) << "no output compressor";
    EXPECT_NE(stat[0], 'Z') << command;
    EXPECT_EQ(command, "zstd");
    EXPECT_FALSE(children >> extra) << Read("children");
    EXPECT_EQ(ReadCompressed("out.fa.zst", "zstd"), expected);
    ExpectNothingLeftBehind();
  }
}

// A reader that goes away must end the run at once, with the write message,
// and end the decompressor of the input still being read (gzip has none).
TEST_F(ReliabilityTest, ReaderThatGoesAwayEndsTheRunAndItsDecompressor) {
  ASSERT_EQ(Shell("seq 1 3000000 | awk '{ print \">r\" $1; print $1 \"ACGT\" }' > big.fa && "
                  "gzip -1 -c big.fa > big.fa.gz && zstd -q -1 big.fa -o big.fa.zst")
                .status,
            0);
  for (const std::string input : {"big.fa.gz", "big.fa.zst"}) {
    for (const std::string& threads : kThreadChoices) {
      SCOPED_TRACE(input + " " + threads);
      RunResult r = Shell("{ timeout 60 \"$VEMO\" " + threads + " -o /dev/stdout " + input +
                          " 2>err; echo $? > status; } | head -c 1 > /dev/null");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Read("status"), "1\n") << "124 is the hang guard";
      EXPECT_EQ(Read("err"), WriteMessage("/dev/stdout", "Broken pipe"));
      ExpectNothingLeftBehind();
    }
  }
}

struct MemoryCase {
  const char* title;
  std::string limits;   // shell ulimit commands
  std::string threads;  // thread option
  std::string output;   // the records accepted before memory ran out
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.title; }

class MemoryTest : public ReliabilityTest, public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, EndsWithTheMemoryMessage) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a ulimit -v";
  const MemoryCase& c = GetParam();
  // 300 MB of sequence on one line, made as it is read. The C library
  // reserves 64 MB of address space for the memory of each thread that
  // allocates, as far as the limit allows: under a limit of 200 MB which
  // threads get one, and whether the first block can then be read at all,
  // would be a matter of timing. With one pool for all threads, the limit
  // bites on the long line only.
  RunResult r = Shell(
      "{ printf '>small\\nACGT\\n>big\\n'; head -c 300000000 /dev/zero | tr '\\0' A; echo; } | "
      "{ " +
      c.limits + "; MALLOC_ARENA_MAX=1 \"$VEMO\" " + c.threads + " -o out.fa /dev/stdin 2>err; echo $? > status; }");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("status"), "1\n");
  EXPECT_EQ(Read("err"), kNoMemory);
  EXPECT_EQ(Read("out.fa"), c.output);
}

const MemoryCase kMemoryCases[] = {
    {"LongLineOneThread", "ulimit -v 200000", "--threads 1", ">small\nACGT\n"},
    {"LongLineDefaultThreads", "ulimit -v 200000", "", ">small\nACGT\n"},
    // Each thread's stack is reserved at the size of the stack limit, so a
    // huge one leaves no room to start a thread: nothing is read.
    {"NoRoomToStartAThread", "ulimit -s 8000000; ulimit -v 4000000", "--threads 2", ""},
};

INSTANTIATE_TEST_SUITE_P(Limits, MemoryTest, testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The signals a stand-in reports, as bits of a /proc status mask: the ones
// the program watches, ignores or the test sets (others, such as the
// C library's own and SIGFPE, which perl ignores, are left out).
uint64_t Relevant(uint64_t mask) {
  uint64_t relevant = 0;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGTERM, SIGXFSZ})
    relevant |= uint64_t{1} << (signal - 1);
  return mask & relevant;
}

// "SigBlk:\t0000000000000200\nSigIgn:\t...\n" as its two masks, relevant bits only.
std::pair<uint64_t, uint64_t> SignalMasks(const std::string& lines) {
  std::istringstream in(lines);
  std::string blocked_name, ignored_name, blocked, ignored;
  in >> blocked_name >> blocked >> ignored_name >> ignored;
  EXPECT_EQ(blocked_name + ignored_name, "SigBlk:SigIgn:") << lines;
  if (blocked.empty() || ignored.empty()) return {~uint64_t{0}, ~uint64_t{0}};
  return {Relevant(std::stoull(blocked, nullptr, 16)), Relevant(std::stoull(ignored, nullptr, 16))};
}

class ChildSignalsTest : public ReliabilityTest, public testing::WithParamInterface<const char*> {};

// A compressor and a decompressor start with the signal mask and the
// ignored signals the program started with: not the mask that blocks the
// signals it watches, nor its own SIGPIPE and SIGXFSZ, which it ignores;
// a signal ignored at start (nohup) stays ignored for them too.
TEST_P(ChildSignalsTest, ChildrenStartAsTheProgramStarted) {
  WriteCompressed("in.fa.zst", "zstd", ">a\nACGT\n");
  ASSERT_EQ(Shell(std::string("sh ") + TESTS_DIR + "/scripts/child_signals.sh " + GetParam()).status, 0);
  ASSERT_EQ(Read("status"), "0\n") << Read("err");
  std::pair<uint64_t, uint64_t> start = SignalMasks(Read("start"));
  for (const char* child : {"compressor", "decompressor"}) {
    SCOPED_TRACE(child);
    std::pair<uint64_t, uint64_t> got = SignalMasks(Read(child));
    EXPECT_EQ(got.first, start.first) << "blocked: " << Read(child) << " at start: " << Read("start");
    EXPECT_EQ(got.second, start.second) << "ignored: " << Read(child) << " at start: " << Read("start");
  }
  EXPECT_EQ(ReadCompressed("out.fa.zst", "zstd"), ">a\nACGT\n");
}

INSTANTIATE_TEST_SUITE_P(Starts, ChildSignalsTest,
                         testing::Values("plain", "hup-ignored", "int-ignored", "usr1-blocked"), [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param; *c != 0; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

struct SizeLimitCase {
  const char* output;
  std::string reason;
  const char* reader;  // reads the output back; empty for a plain one
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.output; }

class SizeLimitTest : public ReliabilityTest, public testing::WithParamInterface<SizeLimitCase> {};

// Under a file-size limit the write fails (SIGXFSZ is ignored) and the run
// ends with the write message, as on a full disk: a plain output holds the
// start of the output, a gzip one is cut back to its whole members, a
// valid file. A compressor gets SIGXFSZ as the program started with it,
// and dies of it.
TEST_P(SizeLimitTest, FileTooLargeIsAWriteFailure) {
  const SizeLimitCase& c = GetParam();
  std::string all = Records("r", 40000);
  Write("in.fa", all);
  for (const std::string& threads : kThreadChoices) {
    SCOPED_TRACE(threads);
    RunResult r = Shell("ulimit -f 100; \"$VEMO\" " + threads + " -o " + c.output + " in.fa 2>err; echo $? > status");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("status"), "1\n");
    EXPECT_EQ(Read("err"), WriteMessage(c.output, c.reason));
    if (*c.reader == 0) {
      std::string out = Read(c.output);
      EXPECT_GT(out.size(), 0u);
      EXPECT_TRUE(all.compare(0, out.size(), out) == 0) << "not the start of the output";
    } else if (std::string(c.reader) == "gzip") {
      ASSERT_EQ(Shell("gzip -t " + std::string(c.output)).status, 0) << "the gzip output is no valid file";
      std::string out = ReadCompressed(c.output, c.reader);
      EXPECT_GT(out.size(), 0u);
      EXPECT_TRUE(all.compare(0, out.size(), out) == 0) << "not the start of the output";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SizeLimitTest,
                         testing::Values(SizeLimitCase{"out.fa", "File too large", ""},
                                         SizeLimitCase{"out.fa.gz", "File too large", "gzip"},
                                         SizeLimitCase{"out.fa.zst", "zstd was killed by signal 25", "zstd"}),
                         [](const auto& info) {
                           std::string name = info.param.output;
                           return name == "out.fa" ? "Plain" : name == "out.fa.gz" ? "Gzip" : "Zstd";
                         });

// Inputs that are no regular files: a FIFO is read like a file, /dev/null
// is an empty input.
TEST_F(ReliabilityTest, FifoAndDevNullAreInputs) {
  Write("a.fa", ">a\nAACC\n");
  Write("b.fa", ">b\nGGTT\n>c\nACGT\n");
  for (const std::string& threads : kThreadChoices) {
    SCOPED_TRACE(threads);
    // Opening the FIFO both ways at the end frees the writer even if the
    // program never opened it.
    RunResult r = Shell(
        "rm -f pipe.fa && mkfifo pipe.fa && { printf '>p\\nAACC\\n>q\\nTTTT\\n' > pipe.fa & }\n"
        "\"$VEMO\" " +
        threads +
        " -o out.fa a.fa /dev/null pipe.fa /dev/null b.fa; s=$?\n"
        "exec 4<>pipe.fa; wait; exit $s");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("out.fa"), ">a\nAACC\n>q\nTTTT\n>b\nGGTT\n>c\nACGT\n");
  }
}

class LateWriterTest : public ReliabilityTest, public testing::WithParamInterface<const char*> {};

// A FIFO is opened without waiting for its writer, and read once the writer
// came, plain or through a decompressor that is given the FIFO itself.
TEST_P(LateWriterTest, FifoIsReadOnceItsWriterComes) {
  std::string name = std::string("late.fa") + GetParam();
  std::string packer = *GetParam() == 0 ? "cat" : std::string(GetParam()) == ".gz" ? "gzip -c" : "zstd -q -c";
  for (const std::string& threads : kThreadChoices) {
    SCOPED_TRACE(threads);
    // The writer comes a little after the program; opening the FIFO both
    // ways at the end frees it even if the program has gone without it.
    RunResult r = Shell("rm -f " + name + "; mkfifo " + name + " || exit 1; { sleep 0.3; printf '>a\\nACGT\\n' | " +
                        packer + " > " + name + "; } & \"$VEMO\" " + threads + " -o out.fa " + name +
                        "; s=$?; exec 4<>" + name + "; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("out.fa"), ">a\nACGT\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LateWriterTest, testing::Values("", ".gz", ".zst"), [](const auto& info) {
  std::string suffix = info.param;
  return suffix.empty() ? "Plain" : suffix == ".gz" ? "Gzip" : "ZstdGivenTheFifo";
});

}  // namespace
