// Partitions: one pass writing what every shard would, and the two-step
// merge across machines (partition each input, then merge each partition)
// giving exactly the records of one whole run.
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Works on its own copy, so the caller's order survives. Comparing two sorted lists ignores order
// but still counts repeats: a record written twice leaves the lists unequal.
std::vector<std::string> Sorted(std::vector<std::string> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// Filled by position as {revcomp, known}, so swapping the fields would silently change what each
// case tests.
struct Variant {
  bool revcomp;
  bool known;
};

class PartitionTest : public ProgramTest, public testing::WithParamInterface<int> {
 protected:
  // Four inputs of short nucleotide records, many repeated within and across
  // inputs, in both strands and cases; the last one compressed.
  std::vector<std::string> MakeInputs() {
    // The seed is the partition count and mt19937 gives a fixed sequence, so a count that fails
    // will fail again on the same records.
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    const char* bases = "ACGTacgt";
    std::vector<std::string> names;
    for (int file = 0; file < 4; ++file) {
      std::string content;
      for (int i = 0; i < 300; ++i) {
        std::string text;
        // The length, 2 to 5, is drawn once in the loop's first clause. With case set aside there
        // are only 16 texts of length 2 and 64 of length 3, so among 1200 records many repeat.
        for (size_t k = 0, length = 2 + random() % 4; k < length; ++k) text += bases[random() % 8];
        content += ">f" + std::to_string(file) + "r" + std::to_string(i) + " d\n" + text + "\n";
      }
      names.push_back("in" + std::to_string(file) + (file == 3 ? ".fa.gz" : ".fa"));
      if (file == 3) {
        WriteCompressed(names.back(), "gzip", content);
      } else {
        Write(names.back(), content);
      }
    }
    Write("known.fa", ">k\nACG\n>k2\nttt\n");
    return names;
  }
  // Options shared by the runs that are compared, so that the two sides differ only in how the
  // work is split.
  std::vector<std::string> Common(Variant v) const {
    std::vector<std::string> args;
    if (v.known) args.insert(args.end(), {"--known", "known.fa"});
    if (v.revcomp) args.push_back("-revcomp");
    return args;
  }
  // Uses EXPECT because a function that returns a value cannot use the ASSERT macros: after a
  // failure the test goes on. Any text in r.err is a failure too, even with status 0.
  std::vector<std::string> MustRun(std::vector<std::string> args) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return args;
  }
};

TEST_P(PartitionTest, OnePassWritesWhatEveryShardWould) {
  int n = GetParam();
  std::vector<std::string> inputs = MakeInputs();
  for (Variant v : {Variant{false, false}, Variant{true, true}}) {
    SCOPED_TRACE(std::string(v.revcomp ? "revcomp" : "plain") + (v.known ? ", known" : ""));
    std::vector<std::string> args = Common(v);
    // The % stands for the partition number: with n = 2 this run makes partition.1.fa.gz,
    // partition.2.fa.gz, t.1.tsv and t.2.tsv.
    args.insert(args.end(), {"--partitions", std::to_string(n), "-o", "partition.%.fa.gz", "--clusters", "t.%.tsv"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = RunThreads(args, {"t.1.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Shards count from 1 as partitions do, so shard 2/3 is held against partition.2.fa.gz. Each
    // round overwrites shard.fa and shard.tsv, so the comparison has to stay inside the loop.
    for (int i = 1; i <= n; ++i) {
      std::string shard = std::to_string(i) + "/" + std::to_string(n);
      args = Common(v);
      args.insert(args.end(), {"--shard", shard, "-o", "shard.fa", "--clusters", "shard.tsv"});
      args.insert(args.end(), inputs.begin(), inputs.end());
      MustRun(args);
      // Compared after decompression and as whole text, so the order of the records must agree,
      // not only the set.
      EXPECT_EQ(ReadCompressed("partition." + std::to_string(i) + ".fa.gz", "gzip"), Read("shard.fa")) << shard;
      EXPECT_EQ(Read("t." + std::to_string(i) + ".tsv"), Read("shard.tsv")) << shard;
    }
  }
}

TEST_P(PartitionTest, TwoStepsGiveTheWholeRun) {
  int n = GetParam();
  std::vector<std::string> inputs = MakeInputs();
  for (Variant v : {Variant{false, false}, Variant{true, false}, Variant{false, true}, Variant{true, true}}) {
    SCOPED_TRACE(std::string(v.revcomp ? "revcomp" : "plain") + (v.known ? ", known" : ""));
    std::vector<std::string> args = Common(v);
    args.insert(args.end(), {"-o", "whole.fa"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    MustRun(args);
    std::vector<std::string> whole = Records(Read("whole.fa"));

    // Step one, once per input; step two, once per partition, the inputs'
    // partitions in the original order. Known files work in the second step.
    for (size_t f = 0; f < inputs.size(); ++f) {
      args = {"--partitions", std::to_string(n), "-o", "x" + std::to_string(f) + ".%.fa.gz"};
      // Step one needs the flag as well: if the two strands of one molecule went to different
      // partitions, step two, which sees one partition at a time, could not merge them.
      if (v.revcomp) args.push_back("-revcomp");
      args.push_back(inputs[f]);
      MustRun(args);
    }
    std::vector<std::string> together;
    std::string results;
    for (int i = 1; i <= n; ++i) {
      std::string partition = std::to_string(i);
      args = Common(v);
      args.insert(args.end(), {"-o", "nr." + partition + ".fa.gz"});
      for (size_t f = 0; f < inputs.size(); ++f) args.push_back("x" + std::to_string(f) + "." + partition + ".fa.gz");
      MustRun(args);
      std::vector<std::string> records = Records(ReadCompressed("nr." + partition + ".fa.gz", "gzip"));
      EXPECT_TRUE(IsSubsequence(records, whole)) << "partition " << partition << " is out of input order";
      together.insert(together.end(), records.begin(), records.end());
      results += " nr." + partition + ".fa.gz";
    }
    // Sorted on both sides because together runs partition by partition, while whole follows the
    // input order.
    EXPECT_EQ(Sorted(together), Sorted(whole)) << "every record once, none lost, none twice";
    // Gzip files joined end to end are again a valid gzip file, so the results can be merged
    // without unpacking them.
    ASSERT_EQ(Shell("cat" + results + " > all.fa.gz && gzip -t all.fa.gz").status, 0) << "one valid file";
    EXPECT_EQ(Sorted(Records(ReadCompressed("all.fa.gz", "gzip"))), Sorted(whole));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, PartitionTest, testing::Values(1, 2, 3, 7));

// A first record under a header without a name takes its name from the
// file before it, which a run of one input cannot know: refused, not
// guessed.
class PartitionRefusalTest : public ProgramTest {};

TEST_F(PartitionRefusalTest, FirstRecordWithoutANameIsRefused) {
  struct Case {
    const char* content;
    bool refused;
  };
  // A header holding only a space counts as nameless, and the named record after it does not help.
  // In the last case the nameless record follows >a in the same file, so its name does not depend
  // on other files and the run succeeds.
  for (Case c : {Case{"\n> \nACGT\n>a\nTT\n", true}, Case{">\nACGT\n", true}, Case{">a\nACGT\n>\nTT\n", false}}) {
    SCOPED_TRACE(c.content);
    Write("in.fa", c.content);
    RunResult r = Run({"--partitions", "2", "-o", "p.%.fa", "in.fa"});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "Vemo/FATAL error: the first record of file >in.fa< has no name of its own, so with --partitions "
                "its name would depend on the files before it\n"
                "vemo: its first records come before any header with a name\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

}  // namespace
