// Outputs that cannot be written whole: a compressor that exits without
// reading everything written to it. The run fails with the write message
// and why.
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
    Shell("awk -F'\\t' 'NR > 1 && $5 == \"kept\" { print \">\" $2 }' " + table + " > kept.txt");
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
};

INSTANTIATE_TEST_SUITE_P(Compressors, UnreadTest, testing::ValuesIn(kUnreadCases),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
