// Options for everyday use, run for real: the version, partitions refused,
// the summary for batch jobs, whole headers, input lists, unique names.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kProgram = VEMO_BINARY;
const std::string kUsage = "Usage: " + kProgram + " -o filename -revcomp file1 [file2 [file3 ...]]\n";

std::string Said(const std::string& line) { return kProgram + ": " + line + "\n" + kUsage; }

class EverydayTest : public ProgramTest {};

TEST_F(EverydayTest, VersionIsTheProjectsOnStandardOutput) {
  RunResult r = Run({"--version", "-o", "out.fa", "nope.fa"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("vemo ") + VEMO_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists("out.fa"));
}

struct RefusedCase {
  const char* title;
  std::vector<std::string> args;
  std::string err;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.title; }

class RefusedOptionTest : public ProgramTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptionTest, SaysWhatWasExpectedAndCreatesNothing) {
  Write("in.fa", ">a\nACGT\n");
  RunResult r = Run(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().err);
  for (const char* name : {"out.fa", "out.1.fa", "out.2.fa", "t.tsv", "t.1.tsv"}) EXPECT_FALSE(Exists(name)) << name;
}

const std::string kBadPartitions = "--partitions takes a whole number from 1 to 1024, not ";

const RefusedCase kRefused[] = {
    {"PartitionsZero", {"--partitions", "0", "-o", "out.%.fa", "in.fa"}, Said(kBadPartitions + "'0'")},
    {"PartitionsTooMany", {"--partitions=1025", "-o", "out.%.fa", "in.fa"}, Said(kBadPartitions + "'1025'")},
    {"PartitionsNotANumber", {"--partitions", "two", "-o", "out.%.fa", "in.fa"}, Said(kBadPartitions + "'two'")},
    {"OutputWithoutMark",
     {"--partitions", "2", "-o", "out.fa", "in.fa"},
     Said("with --partitions, -o needs a '%' where the partition's number goes, not 'out.fa'")},
    {"TableWithoutMark",
     {"--partitions", "2", "-o", "out.%.fa", "--clusters", "t.tsv", "in.fa"},
     Said("with --partitions, --clusters needs a '%' where the partition's number goes, not 't.tsv'")},
    {"ShardAndPartitions",
     {"--shard", "1/2", "--partitions", "2", "-o", "out.%.fa", "in.fa"},
     Said("--shard and --partitions cannot be given together")},
};

INSTANTIATE_TEST_SUITE_P(Values, RefusedOptionTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(EverydayTest, StatsSummarizeEachInputAndTheRun) {
  Write("k.fa", ">k\nGGGG\n");
  Write("a.fa", ">a1 d\nACGT\n>a2\nACGT\n>a3\nGGGG\n");
  Write("b.fa", ">b1\nTTTT\n");
  for (const std::string& target : {std::string("s.json"), std::string("/dev/stderr")}) {
    SCOPED_TRACE(target);
    RunResult r = Run({"--threads", "8", "--known", "k.fa", "--stats", target, "-o", "out.fa", "a.fa", "b.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = target == "s.json" ? Read("s.json") : r.err;
    if (target == "s.json") {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& field :
         {std::string("\"program\": \"vemo\""), std::string("\"version\": \"") + VEMO_VERSION + "\"",
          std::string(
              "{\"path\": \"a.fa\", \"records\": 3, \"kept\": 1, \"duplicate\": 1, \"known\": 1, \"bytes\": 29}"),
          std::string(
              "{\"path\": \"b.fa\", \"records\": 1, \"kept\": 1, \"duplicate\": 0, \"known\": 0, \"bytes\": 9}"),
          std::string("\"known_files\": [\n    {\"path\": \"k.fa\", \"records\": 1,"),
          std::string("\"totals\": {\"inputs\": 2, \"records\": 4, \"kept\": 2, \"duplicate\": 1, \"known\": 1, "
                      "\"bytes\": 38}"),
          std::string("\"output\": \"out.fa\", \"revcomp\": false, \"threads\": 8,"),
          std::string("\"known\": [\"k.fa\"]"), std::string("\"wall_seconds\": ")})
      EXPECT_NE(json.find(field), std::string::npos) << field << "\nin:\n" << json;
    EXPECT_EQ(json.back(), '\n');
  }
}

TEST_F(EverydayTest, NoStatsAfterAFailedRun) {
  Write("a.fa", ">a\nACGT\n");
  RunResult r = Run({"--stats", "s.json", "-o", "out.fa", "a.fa", "nope.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("s.json"));
}

struct OutputCase {
  const char* title;
  std::vector<std::string> args;  // before -o out.fa in.fa
  std::string input;
  std::string output;
  std::string table_ids;  // the `id` column of t.tsv, one per line, if not empty
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.title; }

class OutputFormTest : public ProgramTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFormTest, WritesTheNamesAsAsked) {
  const OutputCase& c = GetParam();
  Write("in.fa", c.input);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--clusters", "t.tsv", "-o", "out.fa", "in.fa"});
  RunResult r = RunThreads(args, {"out.fa", "t.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), c.output);
  if (!c.table_ids.empty()) {
    RunResult ids = Shell("tail -n +2 t.tsv | cut -f2");
    EXPECT_EQ(ids.out, c.table_ids);
  }
}

const OutputCase kForms[] = {
    {"FullHeaderKeepsTheWholeLine",
     {"--full-header"},
     ">a desc  x\nAA\n>  b\tmore\r\nCC\n>\nGG\n>c\r\r\nTT\n",
     ">a desc  x\nAA\n>  b\tmore\nCC\n>  b\tmore\nGG\n>c\nTT\n",
     "a\nb\nb\nc\n"},
    {"UniqueNamesTakeTheFirstFreeSuffix",
     {"--unique-names"},
     ">a\nAA\n>a\nCC\n>a_2\nGG\n>a\nAA\n>a\nTT\n",
     ">a\nAA\n>a_2\nCC\n>a_2_2\nGG\n>a_3\nTT\n",
     "a\na_2\na_2_2\na\na_3\n"},
    {"UniqueNamesInWholeHeaders",
     {"--unique-names", "--full-header"},
     ">a one\nAA\n>a two\nCC\n",
     ">a one\nAA\n>a_2 two\nCC\n",
     ""},
    {"WithoutTheOptionsNamesRepeat", {}, ">a one\nAA\n>a two\nCC\n", ">a\nAA\n>a\nCC\n", "a\na\n"},
};

INSTANTIATE_TEST_SUITE_P(Forms, OutputFormTest, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(EverydayTest, InputsFromListsPathsAfterTheCommandLine) {
  Write("a.fa", ">a\nAAAA\n");
  Write("b c.fa", ">b\nCCCC\n>b2\nAAAA\n");
  Write("d.fa", ">d\nGGGG\n");
  Write("list.txt", "b c.fa\n\n\r\nd.fa\r\n");
  RunResult r = RunThreads({"-o", "out.fa", "--inputs-from", "list.txt", "a.fa"}, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), ">a\nAAAA\n>b\nCCCC\n>d\nGGGG\n");

  Write("bad.txt", "a.fa\nnope.fa\n");
  r = Run({"-o", "out.fa", "--inputs-from", "bad.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GetStreamIn/FATAL error: unable to read file >nope.fa<\nvemo: No such file or directory\n");
  r = Run({"-o", "new.fa", "--inputs-from", "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GetStreamIn/FATAL error: unable to read file >missing.txt<\nvemo: No such file or directory\n");
  EXPECT_FALSE(Exists("new.fa"));
}

}  // namespace
