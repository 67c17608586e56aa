// The merge end to end: which records are written, in what order and form.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::string_literals;

// One row of the merge table: the test body writes `inputs` to files, runs the program on them
// with `flags`, and compares the output byte for byte with `expected`.
struct MergeCase {
  const char* title;
  std::vector<std::string> inputs;  // written as in1.fa, in2.fa, ...
  std::vector<std::string> flags;
  std::string expected;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// MergeCase; a failure then shows the title instead of raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.title; }

class MergeTest : public ProgramTest, public testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, WritesEachDistinctSequenceOnceInInputOrder) {
  const MergeCase& c = GetParam();
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), {"-o", "out.fa"});
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    std::string name = "in" + std::to_string(i + 1) + ".fa";
    Write(name, c.inputs[i]);
    // Argument order is input order, which decides which of two equal records is kept.
    args.push_back(name);
  }
  RunResult r = RunThreads(args, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.fa"), c.expected);
  // The output read again gives itself.
  RunResult again = Run({"-o", "again.fa", "out.fa"});
  ASSERT_EQ(again.status, 0) << again.err;
  // The second run has no flags, yet nothing more may drop out: texts that differ under -revcomp
  // also differ as plain bytes.
  EXPECT_EQ(Read("again.fa"), c.expected);
}

// With -revcomp, AAC and C join to AACC, whose reverse complement is GGTT, so `c` is a duplicate
// of `a`. The NUL case needs its `s` suffix: a plain literal would end at the NUL and lose the
// lines after it.
const MergeCase kMerges[] = {
    {"FirstOccurrenceWinsAcrossInputs",
     {">a\nACGT\n>b\nTTTT\n", ">c\nTTTT\n>d\nGGGG\n"},
     {},
     ">a\nACGT\n>b\nTTTT\n>d\nGGGG\n"},
    {"LinesJoinBeforeDigesting", {">a x\nAC\nGT\n", ">b\nACGT\n"}, {}, ">a\nACGT\n"},
    {"CaseMatters", {">a\nacgt\n>b\nACGT\n"}, {}, ">a\nacgt\n>b\nACGT\n"},
    {"NamesAreNeverCompared", {">a\nAA\n>a\nCC\n"}, {}, ">a\nAA\n>a\nCC\n"},
    {"EmptyTextsAreOneSequence", {">a\n\n>b\nAA\n>c\n\n"}, {}, ">a\n\n>b\nAA\n"},
    {"CrLfFilesGiveTheSameSequences", {">a\r\nAC\r\nGT\r\n", ">b\nACGT\n>c\nAC\rGT\n"}, {}, ">a\nACGT\n>c\nAC\rGT\n"},
    {"BareFirstHeaderKeepsTheNameBefore", {">a\nAA\n", "\n>\nCC\n>b\nGG\n"}, {}, ">a\nAA\n>a\nCC\n>b\nGG\n"},
    {"NulCutsItsLine", {">a\nAC\0junk\nGT\n>b\nACGT\n"s}, {}, ">a\nACGT\n"},
    {"HeadersWithoutSequence", {">a\n>b\nAA\n>c"}, {}, ">b\nAA\n"},
    {"LastLineWithoutNewline", {">a\nAA\n>b\nCC"}, {}, ">a\nAA\n>b\nCC\n"},
    {"ReverseComplementsAcrossLinesAndFiles",
     {">a\nAAC\nC\n>b\nACGA\n", ">c\r\nGG\r\nTT\r\n>d\ntcgt\n"},
     {"-revcomp"},
     ">a\nAACC\n>b\nACGA\n"},
    {"WithoutTheFlagStrandsDiffer", {">a\nAAC\nC\n", ">c\r\nGG\r\nTT\r\n"}, {}, ">a\nAACC\n>c\nGGTT\n"},
    {"KeptRecordKeepsItsOwnText", {">a\nggtu\n>b\nAACC\n>c\nAACCN\n"}, {"-r"}, ">a\nggtu\n>c\nAACCN\n"},
};

// Titles become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Records, MergeTest, testing::ValuesIn(kMerges),
                         [](const auto& info) { return std::string(info.param.title); });

// A plain TEST_F on the parameterized fixture: it has no parameter, so GetParam() must not be
// called here.
TEST_F(MergeTest, LongLinesAndNamesStayWhole) {
  std::string name(100000, 'n');
  std::string text(2500000, 'C');
  // The first line takes 1200000 bytes, so this '>' falls 300000 bytes into the second: inside a
  // line it is sequence, not a header. `short` holds the same text on one line and must be
  // dropped.
  text[1500000] = '>';
  Write("long.fa", ">" + name + " description\n" + text.substr(0, 1200000) + "\n" + text.substr(1200000) +
                       "\n>short\n" + text + "\n");
  RunResult r = RunThreads({"-o", "out.fa", "long.fa"}, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), ">" + name + "\n" + text + "\n");
}

}  // namespace

namespace {

// Many records over several batches and inputs, against a plain model of the
// merge: the first record of each distinct text, in input order.
TEST_F(MergeTest, ManyRecordsAcrossBatchesMatchTheModel) {
  std::mt19937 random(5);
  std::set<std::string> seen;
  std::string expected;
  std::vector<std::string> args{"-o", "out.fa.gz"};
  for (int file = 0; file < 3; ++file) {
    std::string content;
    for (int i = 0; i < 60000; ++i) {
      std::string text = std::to_string(random() % 90000) + std::string(random() % 200, 'A');
      if (random() % 20000 == 0) text += std::string(3000000, 'C');  // a batch of its own
      std::string name = "r" + std::to_string(file) + "_" + std::to_string(i);
      content += ">" + name + " d\n";
      // A text of 130 bytes becomes lines of 60, 60 and 10. No text is empty, as it starts with a
      // number, so each header gets a sequence line and counts as a record.
      for (size_t at = 0; at < text.size(); at += 60) content += text.substr(at, 60) + "\n";
      // `seen` spans all three files, so a text repeated in a later file adds nothing to
      // `expected`.
      if (seen.insert(text).second) expected += ">" + name + "\n" + text + "\n";
    }
    std::string path = "in" + std::to_string(file) + ".fa";
    Write(path, content);
    args.push_back(path);
  }
  RunResult r = RunThreads(args, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadCompressed("out.fa.gz", "gzip"), expected);
}

}  // namespace

namespace {

// Pipes on both ends mean that neither stream can be seeked. AC and GT join to ACGT, which makes
// `b` a duplicate.
TEST_F(MergeTest, StandardStreamsThroughTheirDeviceNames) {
  RunResult r =
      Shell("printf '>a\\nAC\\nGT\\n>b\\nACGT\\n>c\\nTT\\n' | \"$VEMO\" -o /dev/stdout /dev/stdin | cat > out.fa");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.fa"), ">a\nACGT\n>c\nTT\n");
}

}  // namespace
