// Outputs that cannot be written whole: a compressor that exits without
// reading everything written to it, a file that reaches the size limit or
// fills its file system. The run fails with the write message and why, and
// the cluster table lists as kept exactly the records one can read back
// from the output, the same for every thread count.
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string WriteMessage(const std::string& path, const std::string& reason) {
  return "Vemo/FATAL error: unable to write file >" + path + "<\nvemo: " + reason + "\n";
}

// Records of random sequences of `length` bases: they compress about as
// far as real ones, so that a compressed output grows as it is written.
std::string RandomRecords(int count, size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += ">r" + std::to_string(i) + "\n";
    for (size_t k = 0; k < length; ++k) text += "ACGT"[random() % 4];
    text += "\n";
  }
  return text;
}

class WriteFailureTest : public ProgramTest {
 protected:
  // The records one can read back from `output` whole (its two lines, both
  // ended), read by the kind's own program, which may complain of a file
  // cut short.
  std::vector<std::string> RecordsReadBack(const std::string& output) {
    std::string read = "cat";
    if (output.ends_with(".gz")) read = "gzip -dc";
    if (output.ends_with(".zst")) read = "zstd -qdc";
    if (output.ends_with(".xz")) read = "xz -dc";
    if (output.ends_with(".bz2")) read = "bzip2 -dc";
    Shell(read + " < " + output + " > back.fa 2>/dev/null; exit 0");
    std::string back = Read("back.fa");
    std::filesystem::remove(Path("back.fa"));
    // What follows the last newline is no whole line, and a header without
    // its sequence line no whole record.
    size_t end = back.rfind('\n');
    back.resize(end == std::string::npos ? 0 : end + 1);
    return Records(back);
  }
  // The header lines of the records the table lists as kept, in order.
  std::vector<std::string> KeptInTable(const std::string& table) {
    Shell((table.ends_with(".gz") ? "gzip -dc " : "cat ") + table +
          " | awk -F'\\t' 'NR > 1 && $5 == \"kept\" { print \">\" $2 }' > kept.txt");
    std::vector<std::string> kept;
    std::string listed = Read("kept.txt");
    for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('\n', at);
      kept.push_back(listed.substr(at, end - at));
      at = end + 1;
    }
    return kept;
  }
  static std::vector<std::string> Headers(const std::vector<std::string>& records) {
    std::vector<std::string> headers;
    for (const std::string& record : records) headers.push_back(record.substr(0, record.find('\n')));
    return headers;
  }
  // Installs `script` in bin/ as `program`, with $real naming the real one;
  // it decompresses as the real one does, so that the output can be read
  // back.
  void InstallStandIn(const std::string& program, const std::string& script) {
    std::filesystem::create_directory(Path("bin"));
    Write("bin/" + program,
          "#!/bin/sh\nreal=/usr/bin/" + program + "\ncase \"$*\" in *-cd*) exec \"$real\" \"$@\";; esac\n" + script);
    std::filesystem::permissions(Path("bin/" + program), std::filesystem::perms::owner_all);
  }
};

struct UnreadCase {
  const char* title;
  std::string program;
  std::string suffix;
  std::string script;  // the stand-in, which runs the real program as "$real"
  bool table;
};
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.title; }

class UnreadTest : public WriteFailureTest, public testing::WithParamInterface<UnreadCase> {};

// The output (some 470 KB) fits in the pipe to the compressor, so every
// write succeeds; only what is left in the pipe when the compressor exits
// tells that it never read it.
TEST_P(UnreadTest, CompressorThatExitsWithoutReadingEverythingFailsTheRun) {
  const UnreadCase& c = GetParam();
  Write("in.fa", RandomRecords(3000, 150, 1));
  InstallStandIn(c.program, c.script);
  std::string out = "out.fa" + c.suffix;
  std::vector<std::string> args = {"-o", out};
  if (c.table) args.insert(args.end(), {"--clusters", "t.tsv"});
  args.push_back("in.fa");
  std::vector<std::string> files = {out};
  if (c.table) files.push_back("t.tsv");
  RunResult r = RunThreads(args, files, {"PATH=" + Path("bin").string() + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, WriteMessage(out, c.program + " exited before reading everything written to it"));
  if (c.table) {
    EXPECT_EQ(KeptInTable("t.tsv"), Headers(RecordsReadBack(out)));
  }
}

// Reads 100 KB of its input, compresses them and exits with status 0.
const std::string kReadsSome = "head -c 100000 | \"$real\" \"$@\"\n";
// Sleeps, then exits with status 0 without reading anything.
const std::string kSleeps = "sleep 1\nexit 0\n";

const UnreadCase kUnreadCases[] = {
    {.title = "ZstdReadsSome", .program = "zstd", .suffix = ".zst", .script = kReadsSome, .table = false},
    {.title = "XzReadsSome", .program = "xz", .suffix = ".xz", .script = kReadsSome, .table = false},
    {.title = "Bzip2ReadsSome", .program = "bzip2", .suffix = ".bz2", .script = kReadsSome, .table = false},
    {.title = "ZstdSleeps", .program = "zstd", .suffix = ".zst", .script = kSleeps, .table = false},
    {.title = "ZstdReadsSomeWithATable", .program = "zstd", .suffix = ".zst", .script = kReadsSome, .table = true},
    {.title = "XzSleepsWithATable", .program = "xz", .suffix = ".xz", .script = kSleeps, .table = true},
};

INSTANTIATE_TEST_SUITE_P(Compressors, UnreadTest, testing::ValuesIn(kUnreadCases),
                         [](const auto& info) { return std::string(info.param.title); });

struct LimitCase {
  const char* title;
  std::string output;
  std::string table;
  std::string fails;   // the file that reaches the limit first
  bool long_records;   // longer records than their table lines, so that the output reaches it first
  std::string reason;  // what the message says about the file that failed
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.title; }

class SizeLimitTest : public WriteFailureTest, public testing::WithParamInterface<LimitCase> {};

// Every file may hold 500 KB (ulimit -f), with SIGXFSZ ignored so that a
// write past it fails with EFBIG. Whichever file fails first, the other is
// cut back to match it: the table lists as kept exactly the whole records
// the output holds, a plain or gzip output holds nothing else, and both
// are the same for one thread and for eight.
TEST_P(SizeLimitTest, OutputAndTableHoldTheSameRecords) {
  const LimitCase& c = GetParam();
  Write("in.fa", c.long_records ? RandomRecords(8000, 600, 2) : RandomRecords(40000, 12, 3));
  std::string results[2];
  for (int t = 0; t < 2; ++t) {
    std::string threads = t == 0 ? "1" : "8";
    SCOPED_TRACE("threads " + threads);
    RunResult r = Shell("trap '' XFSZ; ulimit -f 1000; exec \"$VEMO\" --threads " + threads + " -o " + c.output +
                        " --clusters " + c.table + " in.fa");
    EXPECT_EQ(r.status, 1);
    // lbzip2 where it is installed, bzip2 otherwise.
    std::string reason = c.reason;
    if (reason.starts_with("lbzip2") && Shell("command -v lbzip2").status != 0) reason.erase(0, 1);
    std::string message = WriteMessage(c.fails, reason);
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    std::vector<std::string> held = RecordsReadBack(c.output);
    EXPECT_GT(held.size(), 500u) << "the run stopped too early to tell";
    EXPECT_EQ(KeptInTable(c.table), Headers(held));
    for (const std::string& file : {c.output, c.table}) {
      if (file.ends_with(".gz")) {
        EXPECT_EQ(Shell("gzip -t " + file).status, 0) << file;
      }
    }
    if (c.output == "out.fa" || c.output.ends_with(".gz")) {
      std::string whole;
      for (const std::string& record : held) whole += record;
      std::string content = c.output == "out.fa" ? Read(c.output) : ReadCompressed(c.output, "gzip");
      EXPECT_TRUE(content == whole) << "the output holds more than whole records";
    }
    results[t] = Read(c.output) + "\n---\n" + Read(c.table) + "\n---\n" + r.err;
  }
  EXPECT_TRUE(results[0] == results[1]) << "the files depend on the thread count";
}

const LimitCase kLimitCases[] = {
    {"PlainOutput", "out.fa", "t.tsv", "out.fa", true, "File too large"},
    {"GzipOutput", "out.fa.gz", "t.tsv", "out.fa.gz", true, "File too large"},
    {"ZstdOutput", "out.fa.zst", "t.tsv", "out.fa.zst", true, "zstd exited with status 70"},
    {"Bzip2Output", "out.fa.bz2", "t.tsv", "out.fa.bz2", true, "lbzip2 exited with status 1"},
    {"TableOfPlainOutput", "out.fa", "t.tsv", "t.tsv", false, "File too large"},
    {"TableOfGzipOutput", "out.fa.gz", "t.tsv", "t.tsv", false, "File too large"},
    {"TableOfZstdOutput", "out.fa.zst", "t.tsv", "t.tsv", false, "File too large"},
    // A gzip table of an output that cannot be cut: the table is cut inside
    // a block, or stops the output where it failed.
    {"ZstdOutputWithAGzipTable", "out.fa.zst", "t.tsv.gz", "out.fa.zst", true, "zstd exited with status 70"},
    {"GzipTableOfAZstdOutput", "out.fa.zst", "t.tsv.gz", "t.tsv.gz", false, "File too large"},
};

INSTANTIATE_TEST_SUITE_P(Files, SizeLimitTest, testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Mates of `lengths[0]` and `lengths[1]` random bases, named r0/1 and r0/2,
// r1/1 and r1/2, ...
std::array<std::string, 2> RandomMates(int count, const size_t (&lengths)[2]) {
  std::mt19937 random(5);
  std::array<std::string, 2> mates;
  for (int i = 0; i < count; ++i) {
    for (int m = 0; m < 2; ++m) {
      mates[m] += ">r" + std::to_string(i) + "/" + std::to_string(m + 1) + "\n";
      for (size_t k = 0; k < lengths[m]; ++k) mates[m] += "ACGT"[random() % 4];
      mates[m] += "\n";
    }
  }
  return mates;
}

struct MateLimitCase {
  const char* title;
  // Of mate 1's and mate 2's sequences: the longer one's output reaches the
  // limit well before the table's lines do.
  size_t lengths[2];
  std::string output;
  std::string fails;
};
void PrintTo(const MateLimitCase& c, std::ostream* os) { *os << c.title; }

class MateSizeLimitTest : public WriteFailureTest, public testing::WithParamInterface<MateLimitCase> {};

// Whichever mate's output reaches the limit first, both mates' outputs and
// the table are cut back to the same pairs, the same at one thread and at
// eight.
TEST_P(MateSizeLimitTest, BothMatesAndTheTableHoldTheSamePairs) {
  const MateLimitCase& c = GetParam();
  std::array<std::string, 2> mates = RandomMates(40000, c.lengths);
  Write("in_1.fa", mates[0]);
  Write("in_2.fa", mates[1]);
  std::string results[2];
  for (int t = 0; t < 2; ++t) {
    std::string threads = t == 0 ? "1" : "8";
    SCOPED_TRACE("threads " + threads);
    RunResult r = Shell("trap '' XFSZ; ulimit -f 1000; exec \"$VEMO\" --threads " + threads + " --paired -o '" +
                        c.output + "' --clusters t.tsv in_1.fa in_2.fa");
    EXPECT_EQ(r.status, 1);
    std::string message = WriteMessage(c.fails, "File too large");
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    std::string names[2];
    for (int m = 0; m < 2; ++m) {
      std::string file = c.output;
      file.replace(file.find('%'), 1, std::to_string(m + 1));
      names[m] = file;
    }
    std::vector<std::string> first = RecordsReadBack(names[0]), second = RecordsReadBack(names[1]);
    EXPECT_GT(first.size(), 500u) << "the run stopped too early to tell";
    EXPECT_EQ(KeptInTable("t.tsv"), Headers(first));
    ASSERT_EQ(first.size(), second.size()) << "the mates' files are out of step";
    for (size_t i = 0; i < first.size(); ++i) {
      std::string name = Headers(first)[i];
      ASSERT_EQ(Headers(second)[i], name.substr(0, name.size() - 1) + "2");
    }
    for (const std::string& file : names) {
      if (file.ends_with(".gz")) {
        EXPECT_EQ(Shell("gzip -t " + file).status, 0) << file;
      }
    }
    results[t] = Read(names[0]) + "\n---\n" + Read(names[1]) + "\n---\n" + Read("t.tsv") + "\n---\n" + r.err;
  }
  EXPECT_TRUE(results[0] == results[1]) << "the files depend on the thread count";
}

const MateLimitCase kMateLimitCases[] = {
    {"SecondMateFailsFirst", {12, 240}, "out_%.fa", "out_2.fa"},
    {"FirstMateFailsFirst", {240, 12}, "out_%.fa", "out_1.fa"},
    {"GzipSecondMateFailsFirst", {12, 2400}, "out_%.fa.gz", "out_2.fa.gz"},
};

INSTANTIATE_TEST_SUITE_P(Mates, MateSizeLimitTest, testing::ValuesIn(kMateLimitCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A file system of 2 MB, where one can be mounted (as root): the output on
// it, or the table, at one, two and eight threads.
class FullFileSystemTest : public WriteFailureTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    WriteFailureTest::SetUp();
    std::filesystem::create_directory(Path("full"));
    mounted_ = geteuid() == 0 && ::mount("tmpfs", Path("full").c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  void TearDown() override {
    if (mounted_) ::umount(Path("full").c_str());
    WriteFailureTest::TearDown();
  }
  bool mounted_ = false;
};

TEST_P(FullFileSystemTest, OutputAndTableHoldTheSameRecords) {
  if (!mounted_) GTEST_SKIP() << "no file system of 2 MB can be mounted here (it takes root)";
  std::string args = GetParam();
  std::string output = args.substr(args.find("-o ") + 3);
  output = output.substr(0, output.find(' '));
  std::string table = args.substr(args.find("--clusters ") + 11);
  table = table.substr(0, table.find(' '));
  Write("in.fa", RandomRecords(100000, 100, 4));
  std::string first;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    Shell("rm -f full/*");
    RunResult r = Shell(std::string("\"$VEMO\" --threads ") + threads + " " + args + " in.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    std::vector<std::string> held = RecordsReadBack(output);
    EXPECT_GT(held.size(), 1000u) << "the run stopped too early to tell";
    EXPECT_EQ(KeptInTable(table), Headers(held));
    std::string result = Read(output) + "\n---\n" + Read(table);
    if (first.empty()) first = result;
    EXPECT_TRUE(result == first) << "the files depend on the thread count";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FullFileSystemTest,
                         testing::Values("-o full/o.fa.gz --clusters t.tsv", "-o full/o.fa --clusters t.tsv",
                                         "-o full/o.fa.zst --clusters t.tsv", "-o o.fa.gz --clusters full/t.tsv",
                                         "-o o.fa.zst --clusters full/t.tsv"));

}  // namespace
