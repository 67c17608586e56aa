// A run that cannot finish is refused before it creates any file: a missing
// input at the end of the list, a decompressor missing from PATH, too few
// descriptors for its outputs. And what it cannot check before (a FIFO, an
// input that vanishes later, a thread that cannot start) still fails with
// the cause named.
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kRecords = ">a\nAACC\n>b\nACGT\n";

std::string InMessage(const std::string& path) {
  return "GetStreamIn/FATAL error: unable to read file >" + path + "<\n";
}
std::string OutMessage(const std::string& path) {
  return "GetStreamOut/FATAL error: unable to read file >" + path + "<\n";
}
std::string Why(const std::string& reason) { return "vemo: " + reason + "\n"; }

struct EarlyCase {
  const char* title;
  std::string setup;  // shell commands run first in the test's folder
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string err;
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.title; }

class EarlyRefusalTest : public ProgramTest, public testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyRefusalTest, CreatesNothing) {
  const EarlyCase& c = GetParam();
  Write("in.fa", kRecords);
  WriteCompressed("in.fa.gz", "gzip", kRecords);
  Write("old.fa", "old\n");
  if (!c.setup.empty()) {
    ASSERT_EQ(Shell(c.setup).status, 0);
  }
  const auto before = Snapshot();
  RunResult r = RunThreads(c.args, {}, c.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Snapshot(), before);
}

const EarlyCase kEarly[] = {
    {"MissingInputAfterTheOthers",
     "",
     {"-o", "out.fa", "in.fa.gz", "in.fa", "missing.fa"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"MissingInputLeavesTheOldOutput",
     "",
     {"-o", "old.fa", "in.fa", "missing.fa"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"MissingInputOfAPartitionedRun",
     "",
     {"--partitions", "3", "-o", "p.%.fa.gz", "--clusters", "t.%.tsv", "--stats", "s.json", "in.fa", "missing.fa"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"MissingKnownFile",
     "",
     {"--known", "missing.fa", "-o", "out.fa", "in.fa"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"MissingListedInput",
     "printf 'in.fa\\nmissing.fa\\n' > list.txt",
     {"-o", "out.fa", "--inputs-from", "list.txt"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"DanglingLink",
     "ln -s nowhere.fa link.fa",
     {"-o", "out.fa", "in.fa", "link.fa"},
     {},
     InMessage("link.fa") + Why("No such file or directory")},
    {"FolderAsInput", "mkdir d", {"-o", "out.fa", "in.fa", "d"}, {}, InMessage("d") + Why("Is a directory")},
    {"FileAsFolder", "", {"-o", "out.fa", "in.fa", "in.fa/x.fa"}, {}, InMessage("in.fa/x.fa") + Why("Not a directory")},
    // A FIFO is opened when reached: the refusal does not wait for its writer.
    {"MissingInputAfterAFifo",
     "mkfifo f",
     {"-o", "out.fa", "f", "missing.fa"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
    {"Bzip2NotOnPath",
     "bzip2 -c in.fa > in.fa.bz2",
     {"-o", "out.fa", "in.fa", "in.fa.bz2"},
     {"PATH=/nonexistent"},
     InMessage("in.fa.bz2") + Why("lbzip2, bzip2 not found on PATH")},
    {"ZstdNotOnPath",
     "zstd -q -c in.fa > in.ZST",
     {"-o", "out.fa", "in.fa", "in.ZST"},
     {"PATH=/nonexistent"},
     InMessage("in.ZST") + Why("zstd not found on PATH")},
    {"XzNotOnPathForAKnownFile",
     "xz -c in.fa > k.xz",
     {"--known", "k.xz", "-o", "out.fa", "in.fa"},
     {"PATH=/nonexistent"},
     InMessage("k.xz") + Why("xz not found on PATH")},
    // The first input that cannot be read is the one named.
    {"FirstOfSeveralFaults",
     "mkdir d",
     {"-o", "out.fa", "in.fa", "missing.fa", "d"},
     {},
     InMessage("missing.fa") + Why("No such file or directory")},
};

INSTANTIATE_TEST_SUITE_P(Early, EarlyRefusalTest, testing::ValuesIn(kEarly),
                         [](const auto& info) { return std::string(info.param.title); });

class ReadinessTest : public ProgramTest {
 protected:
  // Runs the program with no descriptor open but the standard three, under
  // a limit of `limit` descriptors.
  RunResult RunWithDescriptors(int limit, const std::string& args) {
    return Shell(
        "python3 -c 'import os, resource, sys; os.closerange(3, 1 << 16);"
        " resource.setrlimit(resource.RLIMIT_NOFILE, (" +
        std::to_string(limit) + ", " + std::to_string(limit) + ")); os.execv(sys.argv[1], sys.argv[1:])' \"$VEMO\" " +
        args);
  }
};

// What reaches an input list, a FIFO, is read; an input removed after the
// check fails when reached, after the records before it are written.
TEST_F(ReadinessTest, AnInputThatVanishesLaterFailsWhenReached) {
  Write("gone.fa", ">g\nGGGG\n");
  RunResult r = Shell(
      "mkfifo f; { exec 3> f; rm gone.fa; printf '>x\\nACGT\\n' >&3; } & "
      "\"$VEMO\" -o out.fa f gone.fa; echo $? > status; wait");
  EXPECT_EQ(Read("status"), "1\n");
  EXPECT_EQ(r.err.substr(0, InMessage("gone.fa").size()), InMessage("gone.fa")) << r.err;
  EXPECT_EQ(Read("out.fa"), ">x\nACGT\n");
}

// A run needs one descriptor per file it writes, two for one a program
// compresses, and ten besides: with exactly that many free, it runs (the
// heaviest inputs, bzip2 through a feeder and xz on its own descriptor, and
// compressed outputs); with one output more it is refused before it creates
// any, naming the first that would have none.
TEST_F(ReadinessTest, DescriptorsForEveryOutputOrNone) {
  WriteCompressed("in.fa.bz2", "bzip2", kRecords);
  WriteCompressed("more.fa.xz", "xz", ">c\nGGGG\n");
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    // 3 standard + 25 outputs of 2 + 25 tables + the statistics file + 10 = 89.
    RunResult r = RunWithDescriptors(89, std::string("--threads ") + threads +
                                             " --partitions 25 -o 'p.%.fa.xz' --clusters 't.%.tsv' "
                                             "--stats s.json in.fa.bz2 more.fa.xz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Exists("p.25.fa.xz") && Exists("t.25.tsv") && Exists("s.json"));
  }
  RunResult all = Shell("cat p.*.fa.xz | xz -dc | sort");
  EXPECT_EQ(all.out, ">a\n>b\n>c\nAACC\nACGT\nGGGG\n");

  Shell("rm -f p.* t.* s.json");
  const auto before = Snapshot();
  RunResult r =
      RunWithDescriptors(89, "--partitions 26 -o 'p.%.fa.xz' --clusters 't.%.tsv' --stats s.json in.fa.bz2 more.fa.xz");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, OutMessage("t.25.tsv") + Why("53 outputs need more descriptors than the limit of 89 (ulimit -n)"));
  EXPECT_EQ(Snapshot(), before);
}

// Five: one more than the program needs to start, as the sanitizers'
// runtime takes one of its own.
TEST_F(ReadinessTest, TooFewDescriptorsForOneOutput) {
  Write("in.fa", kRecords);
  RunResult r = RunWithDescriptors(5, "-o out.fa in.fa");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, OutMessage("out.fa") + Why("1 output needs more descriptors than the limit of 5 (ulimit -n)"));
  EXPECT_FALSE(Exists("out.fa"));
}

TEST_F(ReadinessTest, PartitionsBeyondTheLimitCreateNone) {
  Write("in.fa", kRecords);
  RunResult r = RunWithDescriptors(1024, "--partitions 1024 -o 'p.%.fa' in.fa");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            OutMessage("p.1012.fa") + Why("1024 outputs need more descriptors than the limit of 1024 (ulimit -n)"));
  EXPECT_FALSE(Exists("p.1.fa"));
}

// Threads count as processes: under ulimit -u, a thread that cannot start
// ends the run with the memory message and the cause, at whatever stage it
// happens, or the run succeeds. Run as a user of its own, since root has no
// such limit and others' processes count against it.
TEST_F(ReadinessTest, ThreadThatCannotStartIsNamed) {
  if (::geteuid() != 0 || Shell("command -v setpriv").status != 0)
    GTEST_SKIP() << "needs root and setpriv to run under a user's process limit";
  if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer's own thread counts against the limit";
  // The program is copied into the folder: the spare user may not be let
  // into the folders that hold the build.
  ASSERT_EQ(Shell("seq 1 20000 | awk '{ print \">r\" $1; print $1 \"ACGT\" }' | gzip -c > in.fa.gz && "
                  "cp \"$VEMO\" vemo && chmod 777 . vemo")
                .status,
            0);
  const std::string user = std::to_string(100000 + ::getpid() % 50000);
  int failures = 0;
  for (int processes = 2; processes <= 16; ++processes) {
    SCOPED_TRACE("ulimit -u " + std::to_string(processes));
    RunResult r =
        Shell("rm -f out.fa; setpriv --reuid=" + user + " --regid=" + user + " --clear-groups bash -c 'ulimit -u " +
              std::to_string(processes) + " && exec ./vemo --threads 8 -o out.fa in.fa.gz'");
    if (r.status == 0) continue;
    ++failures;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Fatal error: failed to allocate memory in Vemo\n" +
                         Why("cannot start a thread: Resource temporarily unavailable"));
  }
  EXPECT_GT(failures, 0) << "no limit was low enough to fail";
}

}  // namespace
