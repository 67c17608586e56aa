// FASTQ inputs, run for real: read as their FASTA equivalents, alone or
// mixed with FASTA, compressed or not, and refused where malformed.
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string Malformed(const std::string& file, int line) {
  return "Vemo/FATAL error: malformed FASTQ in file >" + file + "< at line " + std::to_string(line) + "\n";
}

struct FastqCase {
  const char* title;
  std::vector<std::string> flags;
  std::vector<std::string> inputs;  // in1, in2, ...: ".fq" if it starts with '@', else ".fa"
  int status;
  std::string output;
  std::string err = {};
};
void PrintTo(const FastqCase& c, std::ostream* os) { *os << c.title; }

class FastqTest : public ProgramTest, public testing::WithParamInterface<FastqCase> {};

TEST_P(FastqTest, ReadsAsFasta) {
  const FastqCase& c = GetParam();
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), {"-o", "out.fa"});
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    std::string name = "in" + std::to_string(i + 1) + (c.inputs[i].substr(0, 1) == "@" ? ".fq" : ".fa");
    Write(name, c.inputs[i]);
    args.push_back(name);
  }
  RunResult r = RunThreads(args, {"out.fa"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(Read("out.fa"), c.output);
}

const FastqCase kCases[] = {
    {"Records", {}, {"@r1 desc\nACGT\n+\nIIII\n@r2\nACGT\n+r2\nIIII\n@r3\nGG\n+\n!!\n"}, 0, ">r1\nACGT\n>r3\nGG\n"},
    {"MultiLineWithQualitiesThatLookLikeHeaders",
     {},
     {"@r1\nAC\nGT\n+\n@@\n+I\n\n@r2\r\nTTTT\r\n+\r\n+@+@\r\n"},
     0,
     ">r1\nACGT\n>r2\nTTTT\n"},
    {"BlankLinesBetweenRecords", {}, {"@r1\nAC\n+\nII\n\n\n@r2\nGG\n+\nII\n\n"}, 0, ">r1\nAC\n>r2\nGG\n"},
    {"MixedWithFasta", {}, {">a\nACGT\n", "@q\nACGT\n+\nIIII\n@q2\nTTTT\n+\nIIII\n"}, 0, ">a\nACGT\n>q2\nTTTT\n"},
    {"ReverseComplements", {"-revcomp"}, {"@a\nAACC\n+\nIIII\n", ">b\nggtt\n"}, 0, ">a\nAACC\n"},
    {"CutShort", {}, {"@r1\nAC\n+\nII\n@r2\nACGT\n+\nII"}, 1, ">r1\nAC\n", Malformed("in1.fq", 5)},
    {"QualityTooLong", {}, {"@r1\nAC\n+\nII\n@r2\nGG\n+\nIII\n"}, 1, ">r1\nAC\n", Malformed("in1.fq", 8)},
    {"NotAHeader", {}, {"@r1\nAC\n+\nII\nACGT\n"}, 1, ">r1\nAC\n", Malformed("in1.fq", 5)},
    {"HeaderWithoutName", {}, {"@r1\nAC\n+\nII\n@ \nAC\n+\nII\n"}, 1, ">r1\nAC\n", Malformed("in1.fq", 5)},
    {"SecondInputMalformed",
     {},
     {">a\nAAAA\n", "@r1\nAC\n+\nII\n@r2\nAC\n"},
     1,
     ">a\nAAAA\n>r1\nAC\n",
     Malformed("in2.fq", 5)},
};

INSTANTIATE_TEST_SUITE_P(Rules, FastqTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Many records over many batches, compressed, with the options that see
// their keys: the same output as the same records in FASTA.
TEST_F(FastqTest, ManyRecordsGiveWhatTheirFastaGives) {
  std::mt19937 random(7);
  std::string fastq, fasta;
  for (int i = 0; i < 40000; ++i) {
    std::string text = std::to_string(random() % 30000) + std::string(random() % 300, 'A');
    std::string quality(text.size(), '@');
    std::string name = "r" + std::to_string(i);
    fastq += "@" + name + " x\n" + text.substr(0, text.size() / 2) + "\n" + text.substr(text.size() / 2) + "\n+\n" +
             quality.substr(0, 3) + "\n" + quality.substr(3) + "\n";
    fasta += ">" + name + "\n" + text + "\n";
  }
  WriteCompressed("reads.fq.gz", "gzip", fastq);
  Write("reads.fa", fasta);
  Write("known.fq",
        "@k\n" + fasta.substr(fasta.find('\n') + 1, fasta.find('\n', fasta.find('\n') + 1) - fasta.find('\n') - 1) +
            "\n+\nI\n");
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--shard", "2/3"}}) {
    std::vector<std::string> a = flags, b = flags;
    a.insert(a.end(), {"--clusters", "a.tsv", "-o", "a.fa", "reads.fq.gz"});
    b.insert(b.end(), {"--clusters", "b.tsv", "-o", "b.fa", "reads.fa"});
    RunResult r = RunThreads(a, {"a.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Run(b).status, 0);
    EXPECT_EQ(Read("a.fa"), Read("b.fa"));
    EXPECT_EQ(Shell("cut -f2- a.tsv").out, Shell("cut -f2- b.tsv").out);
  }
}

}  // namespace
