// Splitting a merge by key over independent runs.
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "merge/shard.h"
#include "test_support.h"

namespace {

// Checks that splitting one merge into N runs loses, repeats and reorders nothing. The
// parameterized test compares the shard outputs with an unsharded run over the same inputs. The
// next test pins the key-to-shard mapping by calling Shard directly, and the option tests run the
// program with bad and extreme I/N values. The shard numbers pinned for ACGT and AACC also explain
// the records expected in the last test.
class ShardTest : public ProgramTest, public testing::WithParamInterface<int> {};

TEST_P(ShardTest, ShardsTogetherHoldTheWholeMergeOnceInOrder) {
  int n = GetParam();
  // Seeding with the shard count gives each count its own input, the same on every run.
  std::mt19937 random(static_cast<unsigned>(n));
  const char* bases = "ACGTacgt";
  std::vector<std::string> inputs;
  for (int file = 0; file < 3; ++file) {
    std::string content;
    for (int i = 0; i < 400; ++i) {
      std::string text;
      // Lengths run from 2 to 5. About 300 of the 1200 records get two letters, and only 64 such
      // texts exist, so duplicates within and across files are certain.
      for (size_t k = 0, length = 2 + random() % 4; k < length; ++k) text += bases[random() % 8];
      content += ">f" + std::to_string(file) + "r" + std::to_string(i) + "\n" + text + "\n";
    }
    inputs.push_back("in" + std::to_string(file) + ".fa");
    Write(inputs.back(), content);
  }
  Write("known.fa", ">k\nACG\n>k2\nttt\n");
  for (bool revcomp : {false, true}) {
    std::vector<std::string> common{"--known", "known.fa"};
    if (revcomp) common.push_back("-revcomp");
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-o", "all.fa"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(Run(args).status, 0);
    std::vector<std::string> whole = Records(Read("all.fa"));
    std::vector<std::string> together;
    for (int i = 1; i <= n; ++i) {
      std::string shard = std::to_string(i) + "/" + std::to_string(n);
      // Start again from the common options, or each pass would add another --shard and -o.
      args = common;
      args.insert(args.end(), {"--shard", shard, "-o", "shard.fa"});
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult r = RunThreads(args, {"shard.fa"});
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> in_shard = Records(Read("shard.fa"));
      EXPECT_TRUE(IsSubsequence(in_shard, whole)) << shard;
      together.insert(together.end(), in_shard.begin(), in_shard.end());
    }
    // Joined shards follow shard order, not merge order, so both sides are sorted; order within a
    // shard was checked above.
    std::sort(whole.begin(), whole.end());
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, whole) << "revcomp " << revcomp;  // also: no record in two shards
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ShardTest, testing::Values(1, 2, 3, 7));

// The assignment belongs to the output format: these must never change.
TEST(ShardAssignmentTest, FixedSequencesStayInTheirShards) {
  struct Case {
    const char* text;
    uint32_t shard_of_7;
    uint32_t shard_of_65536;
  };
  // GGTT is the reverse complement of AACC yet has its own shard: the key here comes from the text
  // as given.
  for (Case c : {Case{"ACGT", 2, 63730}, Case{"AACC", 5, 46629}, Case{"GGTT", 1, 38733}, Case{"", 3, 7637},
                 Case{"MKVLAAGIVGLLLAQ", 6, 17776}}) {
    Digest key = Md5Digest(c.text);
    // Trying all seven shards proves that exactly one holds the key. The extra parentheses keep
    // the comma in the braces from splitting the macro's arguments.
    for (uint32_t i = 1; i <= 7; ++i) EXPECT_EQ((Shard{i, 7}.Holds(key)), i == c.shard_of_7) << c.text;
    EXPECT_TRUE((Shard{c.shard_of_65536, 65536}.Holds(key))) << c.text;
  }
}

class ShardOptionTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(ShardOptionTest, MalformedValuesAreUsageErrors) {
  // The input is valid, so only the shard value can cause the failure.
  Write("in.fa", ">a\nACGT\n");
  RunResult r = Run({"--shard", GetParam(), "-o", "out.fa", "in.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(VEMO_BINARY) +
                       ": --shard takes I/N, N a whole number from 1 to 65536 and I one from 1 to N, not '" +
                       GetParam() + "'\nUsage: " + VEMO_BINARY + " -o filename -revcomp file1 [file2 [file3 ...]]\n");
  EXPECT_FALSE(Exists("out.fa"));
}

INSTANTIATE_TEST_SUITE_P(Values, ShardOptionTest,
                         testing::Values("0/3", "4/3", "1/0", "1/65537", "a/b", "1", "1/2/3", "/2", "1/", "-1/2",
                                         "+1/2", " 1/2", "1/2 ", "2/1", ""));

TEST_F(ShardOptionTest, LargestShardCountAndPrefixesWork) {
  Write("in.fa", ">a\nACGT\n>b\nAACC\n");
  // 63730 is ACGT's pinned shard of 65536; AACC belongs to 46629, so record b is left out.
  RunResult r = Run({"-sha=63730/65536", "-o", "out.fa", "in.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), ">a\nACGT\n");
  // With two shards, b falls in the first and a in the second; the cluster table must leave out a
  // as well.
  r = Run({"--shard", "1/2", "--clusters", "t.tsv", "-o", "out.fa", "in.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), ">b\nAACC\n");
  EXPECT_EQ(Read("t.tsv"), "file\tid\tlength\tkey\tstatus\nin.fa\tb\t4\t24b6ef01e177ac75af0417a82a046806\tkept\n");
}

}  // namespace
