// --unique-names end to end: names are compared without ASCII case, as BLAST
// compares identifiers (makeblastdb -parse_seqids refuses "Duplicate
// seq_ids" that differ in case only); the names of the known files count
// as written; and each partition has names of its own, as its shard would.
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

struct NamesCase {
  const char* title;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> written;  // name, content
};
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.title; }

class UniqueNamesTest : public ProgramTest, public testing::WithParamInterface<NamesCase> {};

TEST_P(UniqueNamesTest, NoTwoRecordsOfAnOutputShareANameInAnyCase) {
  const NamesCase& c = GetParam();
  for (const auto& [name, content] : c.files) Write(name, content);
  std::vector<std::string> args = {"--unique-names"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::string> names;
  for (const auto& written : c.written) names.push_back(written.first);
  RunResult r = RunThreads(args, names);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto& [name, content] : c.written) EXPECT_EQ(Read(name), content) << name;
}

const NamesCase kNamesCases[] = {
    {"NamesThatDifferInCaseOnly",
     {{"in.fa", ">cel-mir-62\nACGT\n>cel-miR-62\nGGCC\n>CEL-MIR-62\nTTAA\n"}},
     {"-o", "out.fa", "in.fa"},
     {{"out.fa", ">cel-mir-62\nACGT\n>cel-miR-62_2\nGGCC\n>CEL-MIR-62_3\nTTAA\n"}}},
    // The suffix goes after the name as it is, and the name with it is
    // compared in any case too.
    {"ASuffixThatClashesInAnotherCase",
     {{"in.fa", ">a\nAA\n>A\nCC\n>a_2\nGG\n"}},
     {"-o", "out.fa", "in.fa"},
     {{"out.fa", ">a\nAA\n>A_2\nCC\n>a_2_2\nGG\n"}}},
    // An update written after the release before it: no name of the release
    // comes again, in any case. The table gives the names as written.
    {"TheKnownFilesNamesCountAsWritten",
     {{"old.fa", ">x1\nAAAA\n>Y2\nCCCC\n"}, {"new.fa", ">X1\nGGGG\n>y2\nAAAA\n>y2\nTTTT\n>z\nACAC\n"}},
     {"--known", "old.fa", "-o", "out.fa", "--clusters", "t.tsv", "new.fa"},
     {{"out.fa", ">X1_2\nGGGG\n>y2_2\nTTTT\n>z\nACAC\n"},
      {"t.tsv",
       "file\tid\tlength\tkey\tstatus\n"
       "new.fa\tX1_2\t4\t4b11a187dc597c6de5bb39dc96a5dbbf\tkept\n"
       "new.fa\ty2\t4\t098890dde069e9abad63f19a0d9e1f32\tknown\n"
       "new.fa\ty2_2\t4\t2f803268a6367d0943978eb5f84cc62e\tkept\n"
       "new.fa\tz\t4\t69033edd1288f1872e163bf8e7baf381\tkept\n"}}},
    // The keys of A and CC fall in partitions 2 and 1 of 2: each writes its
    // name unchanged.
    {"EachPartitionHasNamesOfItsOwn",
     {{"in.fa", ">a\nA\n>a\nCC\n>A\nGG\n"}},
     {"--partitions", "2", "-o", "p.%.fa", "in.fa"},
     {{"p.1.fa", ">a\nCC\n>A_2\nGG\n"}, {"p.2.fa", ">a\nA\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Names, UniqueNamesTest, testing::ValuesIn(kNamesCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Partition I of N holds exactly what --shard I/N writes, names and all.
TEST_F(ProgramTest, EachPartitionIsItsShard) {
  std::string input;
  const char* names[] = {"a", "A", "a_2", "B", "b", "A_2"};
  for (int i = 0; i < 3000; ++i)
    input += ">" + std::string(names[i % 6]) + "\n" + std::to_string(i * 7919 % 2003) + "ACGT\n";
  Write("in.fa", input);
  RunResult r = Run({"--unique-names", "--partitions", "3", "-o", "p.%.fa", "in.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int shard = 1; shard <= 3; ++shard) {
    std::string part = std::to_string(shard);
    r = Run({"--unique-names", "--shard", part + "/3", "-o", "s." + part + ".fa", "in.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Read("s." + part + ".fa").empty());
    EXPECT_TRUE(Read("p." + part + ".fa") == Read("s." + part + ".fa")) << "partition " << part;
  }
}

}  // namespace
