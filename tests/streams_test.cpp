// Plain and compressed inputs and outputs, and every way they can fail.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/stop_signal.h"
#include "io/gzip_reader.h"
#include "io/streams.h"
#include "merge/merge.h"
#include "model/fakes.h"
#include "test_support.h"

namespace {

const std::string kRecords = ">a\nAACC\n>b\nACGT\n";
const std::string kMore = ">c\nACGT\n>d\nGGTT\n";
const std::string kMerged = ">a\nAACC\n>b\nACGT\n>d\nGGTT\n";

// Each failure's line and the reason after it.
std::string InMessage(const std::string& path, const std::string& reason) {
  return "GetStreamIn/FATAL error: unable to read file >" + path + "<\nvemo: " + reason + "\n";
}
std::string OutMessage(const std::string& path, const std::string& reason) {
  return "GetStreamOut/FATAL error: unable to read file >" + path + "<\nvemo: " + reason + "\n";
}
std::string ReadMessage(const std::string& path, const std::string& reason) {
  return "Vemo/FATAL error: unable to read file >" + path + "<\nvemo: " + reason + "\n";
}
std::string WriteMessage(const std::string& path, const std::string& reason) {
  return "Vemo/FATAL error: unable to write file >" + path + "<\nvemo: " + reason + "\n";
}
const std::string kMissing = "No such file or directory";
// The line after a message that says why.
std::string Why(const std::string& reason) { return "vemo: " + reason + "\n"; }

// The bzip2 program the program picks from PATH, for the reasons that name it.
std::string Bzip2Program() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = std::min(folders.find(':', start), folders.size());
    std::string folder = folders.substr(start, end - start);
    if (std::filesystem::exists(folder + "/lbzip2")) return "lbzip2";
    if (std::filesystem::exists(folder + "/bzip2")) return "bzip2";
    start = end + 1;
  }
  return "bzip2";
}
// How it fails on bytes that are no bzip2 stream at all.
std::string Bzip2Refusal() {
  return Bzip2Program() == "lbzip2" ? "lbzip2 exited with status 1" : "bzip2 exited with status 2";
}

struct RoundTrip {
  const char* title;
  std::string input;  // compressed with `program` unless that is empty
  std::string program;
  std::string output;  // decompressed with `output_program` unless empty
  std::string output_program;
};
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.title; }

class RoundTripTest : public ProgramTest, public testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, ReadsAndWritesThroughTheCompressorOfTheExtension) {
  const RoundTrip& c = GetParam();
  if (c.program.empty()) {
    Write(c.input, kRecords);
  } else {
    WriteCompressed(c.input, c.program, kRecords);
  }
  WriteCompressed("more.fa.gz", "gzip", kMore);
  RunResult r = RunThreads({"-o", c.output, "--", c.input, "more.fa.gz"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.output_program.empty() ? Read(c.output) : ReadCompressed(c.output, c.output_program), kMerged);
}

const RoundTrip kRoundTrips[] = {
    {"Gzip", "in.fa.gz", "gzip", "out.fa.gz", "gzip"},
    {"GzipUpper", "IN.FA.GZ", "gzip", "OUT.GZ", "gzip"},
    {"Bzip2", "in.bz2", "bzip2", "out.bzip2", "bzip2"},
    {"Bzip2Upper", "in.BZIP2", "bzip2", "out.BZ2", "bzip2"},
    {"Xz", "in.fa.xz", "xz", "out.fa.xz", "xz"},
    {"XzUpper", "in.XZ", "xz", "out.XZ", "xz"},
    {"Zstd", "in.fa.zst", "zstd", "out.fa.zst", "zstd"},
    {"ZstdUpper", "IN.ZST", "zstd", "OUT.ZST", "zstd"},
    {"MixedCaseIsPlain", "in.fa.Gz", "", "out.fa.Xz", ""},
    {"MixedCaseZstdIsPlain", "in.fa.Zst", "", "out.zSt", ""},
    {"OnlyTheLastSuffixCounts", "in.gz.fa", "", "out.xz.fa", ""},
    {"WholeNameIsTheSuffix", ".gz", "gzip", ".bz2", "bzip2"},
    {"SpacesAndQuotes", "my \"reads\" it's.fa.gz", "gzip", "n r 'x'.fa.xz", "xz"},
    {"ShellCharacters", "a;touch pwned;$(touch pwned2)`touch p3`.bz2", "bzip2", "o;touch pwned4|.gz", "gzip"},
    {"LeadingDash", "-c.fa.gz", "gzip", "-d.fa.gz", "gzip"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripTest, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(RoundTripTest, NoNameReachesAShell) {
  WriteCompressed("x;touch pwned.gz", "gzip", kRecords);
  RunResult r = Run({"-o", "o;touch pwned2.gz", "x;touch pwned.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().substr(0, 5), "pwned");
}

TEST_F(RoundTripTest, EmptyRunGivesTheCompressorsEncodingOfNothing) {
  RunResult r = Run({"-o", "out.fa.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Read("out.fa.gz").empty());
  EXPECT_EQ(ReadCompressed("out.fa.gz", "gzip"), "");
}

// Whatever the output's path held, it ends holding the run's output alone:
// a longer file is emptied first, an empty one is written as it is.
TEST_F(RoundTripTest, OutputReplacesWhatItsPathHeld) {
  Write("in.fa", kRecords);
  const std::string kLonger = kMerged + kMerged + kMerged;
  for (const std::string& before : {std::string(), std::string("x"), kLonger}) {
    for (const char* output : {"out.fa", "out.fa.gz"}) {
      Write(output, before);
      RunResult r = Run({"-o", output, "in.fa"});
      ASSERT_EQ(r.status, 0) << r.err;
      std::string written = std::string(output) == "out.fa" ? Read(output) : ReadCompressed(output, "gzip");
      EXPECT_EQ(written, kRecords) << output << " over " << before.size() << " bytes";
    }
  }
}

struct FailureCase {
  const char* title;
  std::string setup;  // shell commands run first in the test's folder
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string err_end;      // standard error ends with this (a compressor may speak first)
  std::string output = {};  // file whose content (decompressed by `program`) is `content`
  std::string program = {};
  std::string content = {};
  std::vector<std::string> absent = {};  // files that must not exist afterwards
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class FailureTest : public ProgramTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EndsWithOneMessageAndStatusOne) {
  const FailureCase& c = GetParam();
  Write("in.fa", kRecords);
  WriteCompressed("in.fa.gz", "gzip", kRecords);
  if (!c.setup.empty()) {
    ASSERT_EQ(Shell(c.setup).status, 0);
  }
  std::vector<std::string> outputs;
  if (!c.output.empty() && c.program.empty()) outputs.push_back(c.output);
  const auto before = Snapshot();
  RunResult r = RunThreads(c.args, outputs, c.env);
  // A refusal opens nothing: every file, link and folder is as it was.
  if (c.err_end.find("< is also ") != std::string::npos) {
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_EQ(r.status, 1);
  const std::string err_end = WithFolder(c.err_end);
  ASSERT_GE(r.err.size(), err_end.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - err_end.size()), err_end) << r.err;
  EXPECT_EQ(r.out, "");
  if (!c.output.empty()) {
    ASSERT_TRUE(Exists(c.output));
    EXPECT_EQ(c.program.empty() ? Read(c.output) : ReadCompressed(c.output, c.program), c.content);
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(Exists(name)) << name;
}

// A stand-in compressor that fails after passing half of what it gets.
const std::string kHalfZstd =
    "mkdir bin && printf '#!/bin/sh\\nhead -c 20 | /usr/bin/zstd -q -c\\nexit 1\\n' > bin/zstd && chmod +x bin/zstd";

// A stand-in zstd whose interpreter does not exist.
const std::string kUnstartableZstd = "mkdir bin && printf '#!/nonexistent/sh\\n' > bin/zstd && chmod +x bin/zstd";

const FailureCase kFailures[] = {
    // An input that names a file is checked before any output is created.
    {"MissingPlainInput",
     "",
     {"-o", "out.fa", "in.fa", "nope.fa"},
     {},
     InMessage("nope.fa", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"EmptyInputPath", "", {"-o", "out.fa", ""}, {}, InMessage("", kMissing), {}, {}, {}, {"out.fa"}},
    {"MissingCompressedInput",
     "",
     {"-o", "out.fa", "in.fa", "nope.fa.gz"},
     {},
     InMessage("nope.fa.gz", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"DirectoryInput", "mkdir d", {"-o", "out.fa", "d"}, {}, InMessage("d", "Is a directory"), {}, {}, {}, {"out.fa"}},
    {"CompressedDirectoryInput",
     "mkdir d.gz",
     {"-o", "out.fa", "d.gz"},
     {},
     InMessage("d.gz", "Is a directory"),
     {},
     {},
     {},
     {"out.fa"}},
    {"CorruptGzipDropsItsLastRecord",
     "{ printf '>x\\nTTTT\\n>y\\n'; seq 1 20000 | tr -d '\\n'; } | gzip -c | head -c 5000 > cut.gz",
     {"-o", "out.fa.gz", "in.fa", "cut.gz"},
     {},
     ReadMessage("cut.gz", "gzip stream ends before its end"),
     "out.fa.gz",
     "gzip",
     kRecords + ">x\nTTTT\n"},
    {"NotGzipAtAll",
     "echo plain > bad.gz",
     {"-o", "out.fa", "in.fa", "bad.gz"},
     {},
     ReadMessage("bad.gz", "the file holds no gzip member"),
     "out.fa",
     "",
     kRecords},
    {"TruncatedXz",
     "printf '>x\\nTTTT\\n' | xz -c | head -c 40 > cut.xz",
     {"-o", "out.fa", "in.fa", "cut.xz"},
     {},
     ReadMessage("cut.xz", "xz exited with status 1"),
     "out.fa",
     "",
     kRecords},
    {"CorruptZstd",
     "printf 'not zstd at all' > bad.zst",
     {"-o", "out.fa", "in.fa", "bad.zst"},
     {},
     ReadMessage("bad.zst", "zstd exited with status 1"),
     "out.fa",
     "",
     kRecords},
    {"TruncatedZstd",
     "seq 1 100000 | zstd -c | head -c 2000 > cut.zst",
     {"-o", "out.fa", "in.fa", "cut.zst"},
     {},
     ReadMessage("cut.zst", "zstd exited with status 1"),
     "out.fa",
     "",
     kRecords},
    {"CorruptBzip2",
     "printf 'BZh9garbage' > bad.bz2",
     {"-o", "out.fa", "in.fa", "bad.bz2"},
     {},
     ReadMessage("bad.bz2", Bzip2Refusal()),
     "out.fa",
     "",
     kRecords},
    {"ReadError",
     "",
     {"-o", "out.fa", "in.fa", "/proc/self/mem"},
     {},
     ReadMessage("/proc/self/mem", "Input/output error"),
     "out.fa",
     "",
     kRecords},
    // A decompressor the name asks for is looked for before any output is
    // created; one the content asks for, when the input is opened.
    {"DecompressorNotOnPath",
     "xz -c in.fa > in.fa.xz",
     {"-o", "out.fa", "in.fa", "in.fa.xz"},
     {"PATH=/nonexistent"},
     InMessage("in.fa.xz", "xz not found on PATH"),
     {},
     {},
     {},
     {"out.fa"}},
    {"DecompressorOfContentNotOnPath",
     "xz -c in.fa > packed.fa",
     {"-o", "out.fa", "in.fa", "packed.fa"},
     {"PATH=/nonexistent"},
     InMessage("packed.fa", "xz not found on PATH"),
     "out.fa",
     "",
     kRecords},
    // A program whose interpreter is missing is found, but cannot start.
    {"DecompressorCannotStart",
     kUnstartableZstd + " && zstd -q -c in.fa > more.fa.zst",
     {"-o", "out.fa", "in.fa", "more.fa.zst"},
     {"PATH=bin"},
     InMessage("more.fa.zst", kMissing),
     "out.fa",
     "",
     kRecords},
    {"CompressorCannotStart",
     kUnstartableZstd,
     {"-o", "out.fa.zst", "in.fa"},
     {"PATH=bin"},
     OutMessage("out.fa.zst", kMissing)},
    // The compressor is looked for before the output is created.
    {"CompressorNotOnPath",
     "",
     {"-o", "out.fa.xz", "nope.fa"},
     {"PATH=/nonexistent"},
     OutMessage("out.fa.xz", "xz not found on PATH"),
     {},
     {},
     {},
     {"out.fa.xz"}},
    {"CompressorNotOnPathLeavesTheOldFile",
     "echo old > out.fa.bz2",
     {"-o", "out.fa.bz2", "in.fa"},
     {"PATH=/nonexistent"},
     OutMessage("out.fa.bz2", "lbzip2, bzip2 not found on PATH"),
     "out.fa.bz2",
     "",
     "old\n"},
    {"TableCompressorNotOnPathCreatesNoOutput",
     "",
     {"-o", "out.fa", "--clusters", "t.tsv.zst", "in.fa"},
     {"PATH=/nonexistent"},
     OutMessage("t.tsv.zst", "zstd not found on PATH"),
     {},
     {},
     {},
     {"out.fa", "t.tsv.zst"}},
    {"OutputCompressorNotOnPathCreatesNoTable",
     "",
     {"-o", "out.fa.xz", "--clusters", "t.tsv", "in.fa"},
     {"PATH=/nonexistent"},
     OutMessage("out.fa.xz", "xz not found on PATH"),
     {},
     {},
     {},
     {"out.fa.xz", "t.tsv"}},
    {"EmptyOutputPath", "", {"-o", "", "in.fa"}, {}, OutMessage("", kMissing)},
    {"EmptyTablePath",
     "",
     {"-o", "out.fa", "--clusters", "", "in.fa"},
     {},
     OutMessage("", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"EmptyTablePathJoined",
     "",
     {"-o", "out.fa", "--clusters=", "in.fa"},
     {},
     OutMessage("", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"EmptyStatsPath",
     "",
     {"-o", "out.fa", "--stats", "", "in.fa"},
     {},
     OutMessage("", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"EmptyStatsPathJoined",
     "",
     {"-o", "out.fa", "--stats=", "in.fa"},
     {},
     OutMessage("", kMissing),
     {},
     {},
     {},
     {"out.fa"}},
    {"ClosedDescriptorAsOutput",
     "",
     {"-o", "/dev/fd/9", "in.fa"},
     {},
     OutMessage("/dev/fd/9", "descriptor 9 is not open")},
    {"ReadOnlyDescriptorAsOutput",
     "",
     {"-o", "/dev/fd/0", "in.fa"},
     {},
     OutMessage("/dev/fd/0", "descriptor 0 is open for reading only")},
    {"OutputInMissingFolderBeforeAnyInput",
     "",
     {"-o", "no/such/out.fa", "in.fa"},
     {},
     OutMessage("no/such/out.fa", kMissing)},
    {"CompressedOutputInMissingFolder",
     "",
     {"-o", "no/such/out.fa.gz", "in.fa"},
     {},
     OutMessage("no/such/out.fa.gz", kMissing)},
    {"FullDisk", "", {"-o", "/dev/full", "in.fa"}, {}, WriteMessage("/dev/full", "No space left on device")},
    {"CompressorFails",
     kHalfZstd,
     {"-o", "out.fa.zst", "in.fa"},
     {"PATH=bin:/usr/bin:/bin"},
     WriteMessage("out.fa.zst", "zstd exited with status 1")},
    {"OutputIsAnInput",
     "",
     {"-o", "in.fa", "in.fa"},
     {},
     "Vemo/FATAL error: output file >in.fa< is also an input\n" + Why("both name {dir}/in.fa"),
     "in.fa",
     "",
     kRecords},
    {"OutputIsAHardLinkOfAnInput",
     "ln in.fa hard.fa",
     {"-o", "hard.fa", "in.fa"},
     {},
     "Vemo/FATAL error: output file >hard.fa< is also an input\n" +
         Why("{dir}/hard.fa and {dir}/in.fa are hard links to one file"),
     "in.fa",
     "",
     kRecords},
    {"OutputIsASymlinkToAnInput",
     "ln -s in.fa.gz link.gz",
     {"-o", "link.gz", "in.fa.gz"},
     {},
     "Vemo/FATAL error: output file >link.gz< is also an input\n" + Why("both name {dir}/in.fa.gz"),
     "in.fa.gz",
     "gzip",
     kRecords},
    {"OutputThroughTheParentFolderIsAnInput",
     "mkdir d",
     {"-o", "d/../in.fa", "in.fa"},
     {},
     "Vemo/FATAL error: output file >d/../in.fa< is also an input\n" + Why("both name {dir}/in.fa"),
     "in.fa",
     "",
     kRecords},
    {"InputLinksToTheOutputNotYetMade",
     "ln -s new.fa link.fa",
     {"-o", "new.fa", "in.fa", "link.fa"},
     {},
     "Vemo/FATAL error: output file >new.fa< is also an input\n" + Why("both name {dir}/new.fa")},
    {"OutputIsAMissingInputByAnotherName",
     "",
     {"-o", "new.fa", "./new.fa"},
     {},
     "Vemo/FATAL error: output file >new.fa< is also an input\n" + Why("both name {dir}/new.fa")},
};

INSTANTIATE_TEST_SUITE_P(Faults, FailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.title); });

// A generated input of distinct two-line records, large enough for many
// BGZF blocks and more jobs than eight threads keep under way.
const std::string kMakeBig = "seq 1 600000 | awk '{ print \">r\" $1; print $1 \"ACGT\" }' > big.fa";

enum class Expect {
  kWhole,         // big.fa itself
  kAllButLast,    // big.fa without its last record: the fault came after its bytes
  kWholeRecords,  // some first records of big.fa, maybe none: the fault came inside
  kFailure        // a fault inside a streamed member, whose bytes before it are unchecked
};

struct GzipCase {
  const char* title;
  std::string setup;  // makes in.gz, after big.fa
  Expect expect;
  long flip = 0;            // if not 0, inverts the byte at this offset (from the end if negative)
  std::string reason = {};  // of the failure, if it fails
};
void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.title; }

class GzipReadTest : public ProgramTest, public testing::WithParamInterface<GzipCase> {};

// Every member is read, each checked; a fault is a read failure after the
// records inflated before it, on every thread count.
TEST_P(GzipReadTest, ReadsEveryMemberAndFailsOnAnyFault) {
  const GzipCase& c = GetParam();
  ASSERT_EQ(Shell(kMakeBig + " && " + c.setup).status, 0);
  if (c.flip != 0) {
    std::string packed = Read("in.gz");
    size_t at = c.flip > 0 ? static_cast<size_t>(c.flip) : packed.size() - static_cast<size_t>(-c.flip);
    packed[at] = static_cast<char>(~packed[at]);
    Write("in.gz", packed);
  }
  const std::string big = Read("big.fa");
  RunResult r = RunThreads({"-o", "out.fa", "in.gz"}, {"out.fa"});
  std::string out = Read("out.fa");
  if (c.expect == Expect::kWhole) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(out == big) << out.size() << " bytes of " << big.size();
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ReadMessage("in.gz", c.reason));
  if (c.expect == Expect::kAllButLast) {
    EXPECT_TRUE(out == big.substr(0, big.rfind('>'))) << out.size() << " bytes of " << big.size();
  } else if (c.expect == Expect::kWholeRecords) {
    EXPECT_LT(out.size(), big.size());
    EXPECT_TRUE(big.compare(0, out.size(), out) == 0 && (out.empty() || big[out.size()] == '>')) << out.size();
  }
}

const std::string kCut = "gzip stream ends before its end", kCrc = "gzip data is corrupt (CRC mismatch)",
                  kTrailing = "bytes after the last gzip member are no gzip member";

const GzipCase kGzipCases[] = {
    {"OneMemberWithItsName", "gzip -c big.fa > in.gz", Expect::kWhole},
    {"ManyMembers", "split -l 1000 big.fa part. && for f in part.*; do gzip -c $f; done > in.gz", Expect::kWhole},
    {"EmptyMembersAround", "{ gzip -c < /dev/null; gzip -1 -c < big.fa; gzip -c < /dev/null; } > in.gz",
     Expect::kWhole},
    {"Bgzf", "bgzip -c big.fa > in.gz", Expect::kWhole},
    {"BgzfWithoutItsEndBlock", "bgzip -c big.fa | head -c -28 > in.gz", Expect::kWhole},
    {"BgzfAndOtherMembersMixed",
     "split -n l/3 big.fa part. && { bgzip -c part.aa; gzip -c part.ab; bgzip -c part.ac; } > in.gz", Expect::kWhole},
    {"Empty", ": > in.gz", Expect::kWholeRecords, 0, "the file holds no gzip member"},
    {"WrongCrc", "gzip -c big.fa > in.gz", Expect::kAllButLast, -8, kCrc},
    {"WrongLength", "gzip -c big.fa > in.gz", Expect::kAllButLast, -1, "gzip data is corrupt (length mismatch)"},
    {"CutInTheTrailer", "gzip -c big.fa | head -c -3 > in.gz", Expect::kAllButLast, 0, kCut},
    {"CutInTheMiddle", "gzip -c big.fa > whole.gz && head -c $(($(wc -c < whole.gz) / 2)) whole.gz > in.gz",
     Expect::kWholeRecords, 0, kCut},
    {"CutInTheHeader", "gzip -c big.fa | head -c 5 > in.gz", Expect::kWholeRecords, 0, kCut},
    {"CorruptInTheMiddle", "gzip -c big.fa > in.gz", Expect::kFailure, 200000, kCrc},
    {"InvalidDeflateData", "gzip -c big.fa > in.gz", Expect::kFailure, 5000,
     "gzip data is corrupt (invalid deflate data)"},
    {"NotDeflate", "gzip -c big.fa > in.gz", Expect::kWholeRecords, 2, "gzip data is corrupt (invalid member header)"},
    {"GarbageAfterTheLastMember", "{ gzip -c big.fa; printf garbage; } > in.gz", Expect::kAllButLast, 0, kTrailing},
    {"ZeroBytesAfterTheLastMember", "{ gzip -c big.fa; head -c 8 /dev/zero; } > in.gz", Expect::kAllButLast, 0,
     kTrailing},
    {"BgzfWrongCrcInTheLastBlock", "bgzip -c big.fa | head -c -28 > in.gz", Expect::kWholeRecords, -8, kCrc},
    // The length in the first block's trailer is wrong: a little (the block
    // fails and goes to the streaming inflater), or beyond what BGZF allows
    // (it is read as a stream from the start).
    {"BgzfWrongLength",
     "bgzip -c big.fa > in.gz && at=$(od -An -tu2 -j16 -N2 in.gz) && "
     "printf '\\001' | dd of=in.gz bs=1 seek=$((at - 3)) conv=notrunc 2>/dev/null",
     Expect::kWholeRecords, 0, "gzip data is corrupt (length mismatch)"},
    {"BgzfWrongLengthBeyondTheLimit",
     "bgzip -c big.fa > in.gz && at=$(od -An -tu2 -j16 -N2 in.gz) && "
     "printf '\\377' | dd of=in.gz bs=1 seek=$((at)) conv=notrunc 2>/dev/null",
     Expect::kWholeRecords, 0, "gzip data is corrupt (length mismatch)"},
    {"BgzfCutInTheMiddle", "bgzip -c big.fa > whole.gz && head -c $(($(wc -c < whole.gz) / 2)) whole.gz > in.gz",
     Expect::kWholeRecords, 0, kCut},
    {"BgzfCorruptBlock", "bgzip -c big.fa > in.gz", Expect::kWholeRecords, 300000, kCrc},
    // A block whose size field is wrong is still a valid gzip member.
    {"BgzfBlockSizeWrongHigh", "bgzip -c big.fa > in.gz", Expect::kWhole, 17},
    {"BgzfBlockSizeWrongLow", "bgzip -c big.fa > in.gz", Expect::kWhole, 16},
    {"BgzfGarbageAfterTheEndBlock", "{ bgzip -c big.fa; printf garbage; } > in.gz", Expect::kAllButLast, 0, kTrailing},
};

INSTANTIATE_TEST_SUITE_P(Members, GzipReadTest, testing::ValuesIn(kGzipCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The gzip output is BGZF: one file any gzip reads, that samtools indexes
// and bgzip inflates in parallel, the same on every thread count.
TEST_F(GzipReadTest, OutputIsBgzf) {
  ASSERT_EQ(Shell(kMakeBig).status, 0);
  RunResult r = RunThreads({"-o", "out.fa.gz", "big.fa"}, {"out.fa.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult checks = Shell(
      "gzip -t out.fa.gz && bgzip -@ 4 -cd out.fa.gz > parallel.fa && samtools faidx out.fa.gz && "
      "wc -l < out.fa.gz.fai && samtools faidx out.fa.gz r123456 && tail -c 28 out.fa.gz | od -An -tx1");
  ASSERT_EQ(checks.status, 0) << checks.err;
  EXPECT_EQ(checks.out,
            "600000\n>r123456\n123456ACGT\n"
            " 1f 8b 08 04 00 00 00 00 00 ff 06 00 42 43 02 00\n 1b 00 03 00 00 00 00 00 00 00 00 00\n");
  EXPECT_TRUE(Read("parallel.fa") == Read("big.fa"));
}

// Whether a file starts as BGZF, which decides whether it is worth reading
// ahead: bgzip's and vemo's own, not gzip's, nor a header cut short.
TEST_F(GzipReadTest, TellsBgzfByItsFirstHeader) {
  ASSERT_EQ(Shell("printf '>r\\nACGT\\n' > in.fa && bgzip -c in.fa > bgzip.gz && gzip -c in.fa > gzip.gz && "
                  "head -c 15 bgzip.gz > cut.gz && : > empty.gz && \"$VEMO\" -o vemo.fa.gz in.fa")
                .status,
            0);
  const std::pair<const char*, bool> files[] = {
      {"bgzip.gz", true}, {"vemo.fa.gz", true}, {"gzip.gz", false}, {"cut.gz", false}, {"empty.gz", false}};
  for (const auto& [name, bgzf] : files) EXPECT_EQ(StartsAsBgzf(Read(name).substr(0, 64)), bgzf) << name;
}

struct ContentCase {
  const char* title;
  std::string script;  // runs the program on what in.fa holds, into out.fa
  int status;
  std::string err;
  std::string output;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.title; }

class ContentKindTest : public ProgramTest, public testing::WithParamInterface<ContentCase> {};

// An input whose name gives no compression is read by what its first bytes
// show, from a file or a pipe, none of them lost.
TEST_P(ContentKindTest, NameWithoutKindIsToldByItsFirstBytes) {
  const ContentCase& c = GetParam();
  Write("in.fa", kRecords);
  RunResult r = Shell(c.script + " 2>err; echo $? > status");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("status"), std::to_string(c.status) + "\n");
  std::string err = Read("err");
  ASSERT_GE(err.size(), c.err.size()) << err;
  EXPECT_EQ(err.substr(err.size() - c.err.size()), c.err) << err;
  EXPECT_EQ(Read("out.fa"), c.output);
}

const ContentCase kContentCases[] = {
    {"GzipFile", "gzip -c in.fa > packed.fa && \"$VEMO\" -o out.fa packed.fa", 0, "", kRecords},
    {"GzipPipe", "gzip -c in.fa | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    {"BgzfPipe", "bgzip -c in.fa | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    {"Bzip2File", "bzip2 -c in.fa > packed.fa && \"$VEMO\" -o out.fa packed.fa", 0, "", kRecords},
    {"Bzip2Pipe", "bzip2 -c in.fa | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    {"XzFile", "xz -c in.fa > packed.fa && \"$VEMO\" -o out.fa packed.fa", 0, "", kRecords},
    {"XzPipe", "xz -c in.fa | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    {"ZstdFile", "zstd -q -c in.fa > packed.fa && \"$VEMO\" -o out.fa packed.fa", 0, "", kRecords},
    {"ZstdPipe", "zstd -q -c in.fa | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    // The writer pauses inside the signature: the program waits for the rest.
    {"GzipSignatureInTwoWrites",
     "gzip -c in.fa > p && { head -c 1 p; sleep 0.3; tail -c +2 p; } | \"$VEMO\" -o out.fa /dev/stdin", 0, "",
     kRecords},
    {"XzSignatureInTwoWrites",
     "xz -c in.fa > p && { head -c 3 p; sleep 0.3; tail -c +4 p; } | \"$VEMO\" -o out.fa /dev/stdin", 0, "", kRecords},
    {"ZstdAfterSomeBytesOfAFile",
     "zstd -q -c in.fa > p && { head -c 2 p; sleep 0.3; tail -c +3 p; } | \"$VEMO\" -o out.fa /dev/stdin", 0, "",
     kRecords},
    {"EmptyPipeIsAnEmptyInput", ": | \"$VEMO\" -o out.fa /dev/stdin in.fa", 0, "", kRecords},
    {"EmptyFileIsAnEmptyInput", ": > e && \"$VEMO\" -o out.fa e in.fa", 0, "", kRecords},
    // Read as they are, they start with no header.
    {"AlmostASignatureIsPlain", "printf 'BZhx\\n' > p && \"$VEMO\" -o out.fa in.fa p", 1,
     "Vemo/FATAL error: file >p< does not start with a FASTA or FASTQ header (line 1)\n"
     "vemo: the first line that is not blank starts with 'B', not '>' or '@'\n",
     kRecords},
    {"SignatureCutShortAtTheEndIsPlain", "printf '\\037' > p && \"$VEMO\" -o out.fa in.fa p", 1,
     "Vemo/FATAL error: file >p< does not start with a FASTA or FASTQ header (line 1)\n"
     "vemo: the first line that is not blank starts with '\\x1f', not '>' or '@'\n",
     kRecords},
    {"CutGzipPipe", "gzip -c in.fa | head -c 20 | \"$VEMO\" -o out.fa in.fa /dev/stdin", 1,
     ReadMessage("/dev/stdin", "gzip stream ends before its end"), kRecords},
    // A name that gives a kind decides, whatever the content.
    {"NameWinsOverContent", "gzip -c in.fa > p.bz2 && \"$VEMO\" -o out.fa in.fa p.bz2", 1,
     ReadMessage("p.bz2", Bzip2Refusal()), kRecords},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ContentKindTest, testing::ValuesIn(kContentCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(FailureTest, ReaderThatGoesAwayIsAWriteError) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += ">r" + std::to_string(i) + "\n" + std::to_string(i * 7919) + "ACGT\n";
  Write("big.fa", big);
  RunResult r = Shell("{ \"$VEMO\" -o /dev/stdout big.fa 2>err; echo $? > status; } | head -c 1 > /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read("status"), "1\n");
  EXPECT_EQ(Read("err"), WriteMessage("/dev/stdout", "Broken pipe"));
}

}  // namespace

namespace {

struct FilterCase {
  const char* program;  // the only compressor on PATH
  const char* input;    // read through it
  const char* output;   // written through it
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.program; }

class FilterChoiceTest : public ProgramTest, public testing::WithParamInterface<FilterCase> {};

// Each faster program serves its kind alone, in both directions it is used
// for; gzip needs none.
TEST_P(FilterChoiceTest, EachProgramReadsAndWritesItsKind) {
  const FilterCase& c = GetParam();
  std::string link = *c.program ? std::string(" && ln -s \"$(command -v ") + c.program + ")\" bin/" + c.program : "";
  RunResult found = Shell("mkdir bin" + link);
  if (found.status != 0) GTEST_SKIP() << c.program << " is not installed";
  std::string kind = std::string(c.input).substr(std::string(c.input).rfind('.'));
  std::string packer = kind == ".gz" ? "gzip" : kind == ".bz2" ? "bzip2" : kind == ".xz" ? "xz" : "zstd";
  WriteCompressed(c.input, packer, kRecords);
  std::vector<std::string> args{"-o", c.output == std::string() ? "out.fa" : c.output, c.input};
  RunResult r = Run(args, {"PATH=bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (c.output == std::string()) {
    EXPECT_EQ(Read("out.fa"), kRecords);
  } else {
    EXPECT_EQ(ReadCompressed(c.output, packer), kRecords);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FilterChoiceTest,
                         testing::Values(FilterCase{"", "in.gz", "out.gz"}, FilterCase{"lbzip2", "in.bz2", "out.bz2"},
                                         FilterCase{"bzip2", "in.bz2", "out.bz2"}, FilterCase{"xz", "in.xz", "out.xz"},
                                         FilterCase{"zstd", "in.zst", "out.zst"}),
                         [](const auto& info) {
                           return *info.param.program ? std::string(info.param.program) : std::string("NoneForGzip");
                         });

TEST_F(FilterChoiceTest, ProgramFirstOnPathWinsOverAFasterOneLater) {
  Write("in.fa", kRecords);
  // A stand-in bzip2 early on PATH is used although lbzip2 comes later.
  ASSERT_EQ(Shell("mkdir bin && printf '#!/bin/sh\\necho stand-in >&2\\nexec /bin/bzip2 \"$@\"\\n' > bin/bzip2 && "
                  "chmod +x bin/bzip2")
                .status,
            0);
  RunResult r = Run({"-o", "out.bz2", "in.fa"}, {"PATH=bin:/usr/bin:/bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "stand-in\n");
  EXPECT_EQ(ReadCompressed("out.bz2", "bzip2"), kRecords);
}

TEST_F(FilterChoiceTest, GzipRunsNoProgramOnPath) {
  WriteCompressed("in.fa.gz", "gzip", kRecords);
  ASSERT_EQ(Shell("mkdir bin && for p in gzip pigz igzip; do printf '#!/bin/sh\\necho ran >&2\\nexit 1\\n' > bin/$p; "
                  "chmod +x bin/$p; done")
                .status,
            0);
  RunResult r = Run({"-o", "out.fa.gz", "in.fa.gz"}, {"PATH=bin:/usr/bin:/bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadCompressed("out.fa.gz", "gzip"), kRecords);
}

struct TrailingProgram {
  const char* program;  // the only one on PATH; none for gzip
  const char* suffix;
  const char* packer;  // makes the streams
  const char* reason;  // of the failure on bytes that form no stream
};

struct TrailingBytes {
  const char* title;
  std::string between;  // after the first stream
  bool second;          // another whole stream follows
  int status;
  std::string output;
};

class TrailingBytesTest : public ProgramTest,
                          public testing::WithParamInterface<std::tuple<TrailingProgram, TrailingBytes>> {};

// Bytes after the last whole stream that form none may be a lost part of the
// data: every kind and every program fails on them, after the records
// before them (the last of which may be cut, so is dropped).
TEST_P(TrailingBytesTest, BytesThatFormNoStreamAreAReadFailure) {
  const auto& [p, t] = GetParam();
  std::string link = *p.program ? std::string(" && ln -s \"$(command -v ") + p.program + ")\" bin/" + p.program : "";
  if (Shell("mkdir bin" + link).status != 0) GTEST_SKIP() << p.program << " is not installed";
  const std::string first = ">x\nTTTT\n>y\nGGGG\n", second = ">z\nCCCC\n";
  std::string name = std::string("in") + p.suffix;
  WriteCompressed(".first", p.packer, first);
  WriteCompressed(".second", p.packer, second);
  Write(name, Read(".first") + t.between + (t.second ? Read(".second") : ""));
  RunResult r = RunThreads({"-o", "out.fa", name}, {"out.fa"}, {"PATH=bin"});
  EXPECT_EQ(r.status, t.status) << r.err;
  std::string end = t.status == 0 ? "" : ReadMessage(name, p.reason);
  ASSERT_GE(r.err.size(), end.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
  EXPECT_EQ(Read("out.fa"), t.output);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TrailingBytesTest,
    testing::Combine(testing::Values(TrailingProgram{"", ".gz", "gzip",
                                                     "bytes after the last gzip member are no gzip member"},
                                     TrailingProgram{"bzip2", ".bz2", "bzip2",
                                                     "bytes after the last bzip2 stream are no bzip2 stream"},
                                     TrailingProgram{"lbzip2", ".bz2", "bzip2",
                                                     "bytes after the last bzip2 stream are no bzip2 stream"},
                                     TrailingProgram{"xz", ".xz", "xz", "xz exited with status 1"},
                                     TrailingProgram{"zstd", ".zst", "zstd", "zstd exited with status 1"}),
                     testing::Values(TrailingBytes{"AnotherStream", "", true, 0, ">x\nTTTT\n>y\nGGGG\n>z\nCCCC\n"},
                                     TrailingBytes{"Garbage", "garbage", false, 1, ">x\nTTTT\n"},
                                     TrailingBytes{"ZeroBytes", std::string(5, '\0'), false, 1, ">x\nTTTT\n"},
                                     TrailingBytes{"GarbageThenAStream", "garbage", true, 1, ">x\nTTTT\n"})),
    [](const auto& info) {
      const TrailingProgram& p = std::get<0>(info.param);
      return std::string(*p.program ? p.program : "gzipInProcess") + "_" + std::get<1>(info.param).title;
    });

struct DescriptorCase {
  const char* title;
  std::string script;  // runs the program, its status into `status`, its messages into `err`
  int status;
  std::string err;
  std::string file;  // afterwards holds `content`, or does not exist without one
  std::optional<std::string> content;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.title; }

class DescriptorOutputTest : public ProgramTest, public testing::WithParamInterface<DescriptorCase> {};

// A name of a descriptor is written through the descriptor the program was
// given, never reopened: `>>` appends, and a closed one is no /dev/null.
TEST_P(DescriptorOutputTest, WritesThroughTheDescriptorItself) {
  const DescriptorCase& c = GetParam();
  Write("in.fa", kRecords);
  Write("all.fa", ">old\nTTTT\n");
  RunResult r = Shell(c.script + "\necho $? > status");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("status"), std::to_string(c.status) + "\n");
  EXPECT_EQ(Read("err"), c.err);
  if (c.content) {
    EXPECT_EQ(Read(c.file), *c.content);
  } else {
    EXPECT_FALSE(Exists(c.file));
  }
}

const std::string kOldThenRecords = ">old\nTTTT\n" + kRecords;

const DescriptorCase kDescriptorCases[] = {
    {"AppendToStdout", "\"$VEMO\" -o /dev/stdout in.fa >> all.fa 2>err", 0, "", "all.fa", kOldThenRecords},
    {"AppendToDevFdOne", "\"$VEMO\" -o /dev/fd/1 in.fa >> all.fa 2>err", 0, "", "all.fa", kOldThenRecords},
    {"AppendToProcSelfFd", "\"$VEMO\" -o /proc/self/fd/1 in.fa >> all.fa 2>err", 0, "", "all.fa", kOldThenRecords},
    {"AppendToStderr", "\"$VEMO\" -o /dev/stderr in.fa 2>> all.fa; s=$?; : > err; (exit $s)", 0, "", "all.fa",
     kOldThenRecords},
    {"AppendToAnInheritedDescriptor", "\"$VEMO\" -o /dev/fd/3 in.fa 3>> all.fa 2>err", 0, "", "all.fa",
     kOldThenRecords},
    {"TableAppendsToo", "\"$VEMO\" -o out.fa --clusters /dev/fd/3 in.fa 3>> all.fa 2>err && head -n 3 all.fa > t", 0,
     "", "t", ">old\nTTTT\nfile\tid\tlength\tkey\tstatus\n"},
    // Written where the descriptor stands, between what others write.
    {"SharesTheOffset", "{ echo before; \"$VEMO\" -o /dev/stdout in.fa; echo after; } > all.fa 2>err", 0, "", "all.fa",
     "before\n" + kRecords + "after\n"},
    {"Fifo", "mkfifo p && { cat p > got & } && \"$VEMO\" -o p in.fa 2>err; s=$?; wait; (exit $s)", 0, "", "got",
     kRecords},
    {"ClosedStdout", "\"$VEMO\" -o /dev/stdout in.fa >&- 2>err", 1,
     OutMessage("/dev/stdout", "standard output was closed when vemo started"), "all.fa", ">old\nTTTT\n"},
    {"ClosedDevFdOne", "\"$VEMO\" -o /dev/fd/1 in.fa >&- 2>err", 1,
     OutMessage("/dev/fd/1", "standard output was closed when vemo started"), "all.fa", ">old\nTTTT\n"},
    {"ClosedProcSelfFdOne", "\"$VEMO\" -o /proc/self/fd/1 in.fa >&- 2>err", 1,
     OutMessage("/proc/self/fd/1", "standard output was closed when vemo started"), "all.fa", ">old\nTTTT\n"},
    {"ClosedStdoutAsTableCreatesNoOutput", "\"$VEMO\" -o out.fa --clusters /dev/stdout in.fa >&- 2>err", 1,
     OutMessage("/dev/stdout", "standard output was closed when vemo started"), "out.fa", std::nullopt},
    {"ClosedStderr", "\"$VEMO\" -o /dev/stderr in.fa 2>&-; s=$?; : > err; (exit $s)", 1, "", "all.fa", ">old\nTTTT\n"},
    {"ClosedStdin", "\"$VEMO\" -o out.fa in.fa /dev/stdin <&- 2>err", 1,
     InMessage("/dev/stdin", "standard input was closed when vemo started"), "out.fa", kRecords},
    {"ClosedStdoutNotNamed", "\"$VEMO\" -o out.fa in.fa >&- 2>err", 0, "", "out.fa", kRecords},
};

INSTANTIATE_TEST_SUITE_P(Names, DescriptorOutputTest, testing::ValuesIn(kDescriptorCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A plain file cut short while it is read ends early, without a read
// error. The run must fail there, having written the whole records before
// the cut and not the one it cut.
class CutAfterFirstRead : public ByteSource {
 public:
  CutAfterFirstRead(std::unique_ptr<ByteSource> inner, std::filesystem::path path, uintmax_t keep)
      : inner_(std::move(inner)), path_(std::move(path)), keep_(keep) {}
  size_t Read(char* buffer, size_t capacity) override {
    size_t got = inner_->Read(buffer, capacity);
    if (!cut_) std::filesystem::resize_file(path_, keep_);
    cut_ = true;
    return got;
  }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::filesystem::path path_;
  uintmax_t keep_;
  bool cut_ = false;
};

TEST_F(ProgramTest, PlainFileCutShortWhileReadFailsWhereItWasCut) {
  std::string whole;
  // Over 4 MiB, so that four threads read it in stretches.
  for (int i = 0; i < 80000; ++i)
    whole += ">r" + std::to_string(i) + "\n" + std::string(50 + i % 7, "ACGT"[i % 4]) + std::to_string(i) + "\n";
  ASSERT_GT(whole.size(), size_t{4} << 20);
  // Small reads, and reads of 1 MiB, which four threads make in two stretches.
  for (uintmax_t keep : {whole.size() / 2, whole.size() / 2 + 1}) {
    for (size_t read_bytes : {size_t{4096}, size_t{1} << 20}) {
      for (int threads : {1, 4}) {
        Write("in.fa", whole);
        MergeOptions options;
        options.threads = threads;
        options.batch_bytes = read_bytes;
        options.read_bytes = read_bytes;
        std::string path = Path("in.fa").string();
        WorkerPool workers(SharedThreadsFor(threads), DeciderThreadsFor(threads));
        options.workers = &workers;
        std::unique_ptr<StretchReader> stretches = StretchReaderFor(threads, workers);
        MergeSources sources{.count = 1,
                             .known = 0,
                             .open = [&](size_t) -> std::unique_ptr<ByteSource> {
                               return std::make_unique<CutAfterFirstRead>(
                                   OpenInput(path, {&workers, threads}, {}, stretches.get()), path, keep);
                             },
                             .open_early = nullptr,
                             .labels = {path}};
        StringSink out;
        StopSignal stop;
        std::string message;
        try {
          MergeStreams(sources, MergeSinks{{&out}, {}}, options, stop);
        } catch (const VemoFailure& failure) {
          message = failure.Text();
        }
        SCOPED_TRACE("kept " + std::to_string(keep) + " bytes, reads of " + std::to_string(read_bytes) + ", threads " +
                     std::to_string(threads));
        EXPECT_EQ(message, ReadMessage(path, "the file got shorter while it was read"));
        // Whole records from the start, up to the last one the cut left whole.
        size_t last_whole = whole.rfind("\n>", keep - 1);
        EXPECT_EQ(out.text, whole.substr(0, last_whole + 1));
      }
    }
  }
}

}  // namespace
