// FASTQ outputs, run for real: each kept record with its own quality, the
// output's format told by its name, FASTA inputs refused before anything is
// written, and Biopython's FASTQ files read back by Biopython.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string FastaRefused(const std::string& file) {
  return "Vemo/FATAL error: file >" + file +
         "< is FASTA, so its records cannot be written to a FASTQ output\n"
         "vemo: its records have no qualities: a FASTQ output needs FASTQ inputs\n";
}

struct OutputCase {
  const char* title;
  std::vector<std::string> flags;
  std::vector<std::string> inputs;  // in1, in2, ...: ".fq" if it starts with '@', else ".fa"
  std::string output_name;          // as given to -o
  int status;
  std::string output;  // as read back, decompressed
  std::string err = {};
  std::vector<std::string> known = {};  // k1, k2, ...: named as the inputs are
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.title; }

std::string InputName(const std::string& stem, size_t index, const std::string& content) {
  return stem + std::to_string(index + 1) + (content.substr(0, 1) == "@" ? ".fq" : ".fa");
}

class FastqOutputTest : public ProgramTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(FastqOutputTest, WritesWhatItsNameSays) {
  const OutputCase& c = GetParam();
  std::vector<std::string> args = c.flags;
  for (size_t i = 0; i < c.known.size(); ++i) {
    Write(InputName("k", i, c.known[i]), c.known[i]);
    args.insert(args.end(), {"--known", InputName("k", i, c.known[i])});
  }
  args.insert(args.end(), {"-o", c.output_name});
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    Write(InputName("in", i, c.inputs[i]), c.inputs[i]);
    args.push_back(InputName("in", i, c.inputs[i]));
  }
  RunResult r = RunThreads(args, {c.output_name});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  if (c.status != 0 && c.output.empty()) {
    EXPECT_FALSE(Exists(c.output_name));  // refused before anything was created
    return;
  }
  bool packed = c.output_name.ends_with(".gz");
  EXPECT_EQ(packed ? ReadCompressed(c.output_name, "gzip") : Read(c.output_name), c.output);
}

const std::string kReads = "@r1 one\nACGT\n+\nIIII\n@r2 two\nACGT\n+r2 two\n####\n@r3\nGG\n+\n!~\n";
const std::string kKept = "@r1\nACGT\n+\nIIII\n@r3\nGG\n+\n!~\n";

const OutputCase kOutputCases[] = {
    {"FirstOfEachSequenceWithItsOwnQuality", {}, {kReads}, "nr.fq", 0, kKept},
    {"FastqExtensionInCapitals", {}, {kReads}, "nr.FASTQ", 0, kKept},
    {"BeforeACompressionExtension", {}, {kReads}, "nr.fastq.gz", 0, kKept},
    {"FastaOutputDropsQualities", {}, {kReads}, "nr.fa", 0, ">r1\nACGT\n>r3\nGG\n"},
    {"NoRecognisedExtensionIsFasta", {}, {kReads}, "nr.fq.txt", 0, ">r1\nACGT\n>r3\nGG\n"},
    {"WholeHeaders", {"--full-header"}, {kReads}, "nr.fq", 0, "@r1 one\nACGT\n+\nIIII\n@r3\nGG\n+\n!~\n"},
    {"LinesJoinedAndLineEndsDropped",
     {},
     {"@r1\r\nAC\r\nGT\r\n+\r\nII\r\n@+\r\n\n@r2\nA\n+\nI\n"},
     "nr.fq",
     0,
     "@r1\nACGT\n+\nII@+\n@r2\nA\n+\nI\n"},
    {"EmptySequence", {}, {"@e\n+\n@f\nA\n+\nI\n"}, "nr.fq", 0, "@e\n\n+\n\n@f\nA\n+\nI\n"},
    {"ReverseComplements", {"-revcomp"}, {"@a\nAACC\n+\nABCD\n@b\nggtt\n+\nEFGH\n"}, "nr.fq", 0, "@a\nAACC\n+\nABCD\n"},
    {"DuplicatesAcrossInputs",
     {},
     {"@a\nAC\n+\nII\n", "@b\nAC\n+\n##\n@c\nTT\n+\n$$\n"},
     "nr.fq",
     0,
     "@a\nAC\n+\nII\n@c\nTT\n+\n$$\n"},
    {"UniqueNames",
     {"--unique-names"},
     {"@a\nAC\n+\nII\n@a\nGG\n+\n##\n"},
     "nr.fq",
     0,
     "@a\nAC\n+\nII\n@a_2\nGG\n+\n##\n"},
    {"KnownFilesMayBeFasta", {}, {kReads}, "nr.fq", 0, "@r3\nGG\n+\n!~\n", {}, {">k\nACGT\n"}},
    {"KnownFilesMayBeFastq", {}, {kReads}, "nr.fq", 0, "@r1\nACGT\n+\nIIII\n", {}, {"@k\nGG\n+\nII\n"}},
    {"AFastaInputIsRefusedBeforeAnything", {}, {kReads, "\n\n>x\nAC\n"}, "nr.fq", 1, "", FastaRefused("in2.fa")},
    {"AFastaInputIsRefusedCompressedToo", {}, {kReads, ">x\nAC\n"}, "nr.fq.gz", 1, "", FastaRefused("in2.fa")},
    {"AnInputThatIsNeitherIsRefusedWhenReached",
     {},
     {kReads, "x\n"},
     "nr.fq",
     1,
     kKept,
     "Vemo/FATAL error: file >in2.fa< does not start with a FASTA or FASTQ header (line 1)\n"
     "vemo: the first line that is not blank starts with 'x', not '>' or '@'\n"},
    {"MalformedQualityKeepsTheRecordsBefore",
     {},
     {"@r1\nAC\n+\nII\n@r2\nGG\n+\nI I\n"},
     "nr.fq",
     1,
     "@r1\nAC\n+\nII\n",
     "Vemo/FATAL error: malformed FASTQ in file >in1.fq< at line 8\n"
     "vemo: the quality line holds a byte outside ! to ~\n"},
};

INSTANTIATE_TEST_SUITE_P(Rules, FastqOutputTest, testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A FASTA input that can be read only once is checked when reached: the
// records before it are written, and the output is a valid file.
TEST_F(FastqOutputTest, AFastaStreamIsRefusedWhenReached) {
  Write("in1.fq", kReads);
  RunResult r = Shell("printf '>x\\nAC\\n' | $VEMO -o nr.fq in1.fq /dev/stdin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, FastaRefused("/dev/stdin"));
  EXPECT_EQ(Read("nr.fq"), kKept);
}

// Each partition is FASTQ when the pattern says so.
TEST_F(FastqOutputTest, PartitionsAreFastqByTheirPattern) {
  std::string reads;
  for (int i = 0; i < 200; ++i)
    reads += "@r" + std::to_string(i) + "\n" + std::string(i % 50 + 1, "ACGT"[i % 4]) + std::to_string(i) + "\n+\n" +
             std::string(i % 50 + 1 + std::to_string(i).size(), "!I~"[i % 3]) + "\n";
  Write("in.fq", reads);
  RunResult r = RunThreads({"--partitions", "3", "-o", "p.%.fq.gz", "in.fq"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run({"-o", "all.fq", "in.fq"}).status, 0);
  RunResult joined = Shell("for p in 1 2 3; do gzip -dc p.$p.fq.gz; done | paste - - - - | sort");
  EXPECT_EQ(joined.out, Shell("paste - - - - < all.fq | sort").out);
  EXPECT_EQ(Shell("paste - - - - < all.fq | wc -l").out, "200\n");
}

// Every good FASTQ file there, written as FASTQ and read back by Biopython:
// the records Biopython reads from the input, the later ones of each
// sequence left out, with their names, sequences and qualities.
TEST_F(FastqOutputTest, BiopythonReadsBackWhatItReadsLessTheDuplicates) {
  if (!std::filesystem::exists(kBiopythonQuality))
    GTEST_SKIP() << kBiopythonQuality << " is missing: python-biopython-doc is not installed";
  std::vector<std::string> names = BiopythonGoodFastqFiles();
  ASSERT_GE(names.size(), 30u);
  std::string files;
  for (const std::string& name : names) {
    std::filesystem::copy_file(kBiopythonQuality / name, Path(name));
    RunResult r = RunThreads({"-o", "nr." + name + ".fq.gz", name}, {});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    files += " " + name;
  }
  Write("compare.py",
        "import gzip, sys\n"
        "from Bio import SeqIO\n"
        "def records(name):\n"
        "    packed = open(name, 'rb').read(2) == b'\\x1f\\x8b'\n"
        "    with (gzip.open(name, 'rt') if packed else open(name)) as f:\n"
        "        return [(r.id, str(r.seq), r.letter_annotations['phred_quality'])\n"
        "                for r in SeqIO.parse(f, 'fastq')]\n"
        "failed = 0\n"
        "for name in sys.argv[1:]:\n"
        "    seen, expected = set(), []\n"
        "    for record in records(name):\n"
        "        if record[1] not in seen:\n"
        "            seen.add(record[1])\n"
        "            expected.append(record)\n"
        "    written = records('nr.' + name + '.fq.gz')\n"
        "    if written != expected or not written:\n"
        "        print(name, len(written), len(expected))\n"
        "        failed = 1\n"
        "sys.exit(failed)\n");
  RunResult biopython = Shell(
      "for python in python3 /usr/bin/python3; do"
      " if $python -c 'import Bio' 2>/dev/null; then exec $python compare.py" +
      files + "; fi; done; exit 77");
  if (biopython.status == 77) GTEST_SKIP() << "python3-biopython is not installed: the output was not read back";
  EXPECT_EQ(biopython.status, 0) << biopython.out << biopython.err;
}

}  // namespace

// A FASTQ output that reaches the size limit (ulimit -f, SIGXFSZ ignored)
// is cut back to whole records of four lines, and the table lists as kept
// exactly the records it holds.
class FastqCutBackTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(FastqCutBackTest, OutputAndTableHoldTheSameRecords) {
  const std::string output = GetParam();
  std::mt19937 random(5);
  std::string reads;
  for (int i = 0; i < 40000; ++i) {
    std::string text;
    for (int k = 0; k < 80; ++k) text += "ACGT"[random() % 4];
    reads += "@r" + std::to_string(i) + "\n" + text + "\n+\n" + std::string(80, "!I#~"[i % 4]) + "\n";
  }
  Write("in.fq", reads);
  RunResult r = Shell("trap '' XFSZ; ulimit -f 1000; exec \"$VEMO\" -o " + output + " --clusters t.tsv in.fq");
  EXPECT_EQ(r.status, 1);
  // The output, or the table if it fills first: either way they agree.
  EXPECT_TRUE(r.err.ends_with("<\nvemo: File too large\n")) << r.err;
  std::string content = output.ends_with(".gz") ? ReadCompressed(output, "gzip") : Read(output);
  Write("back.fq", content);
  std::string heads = Shell("awk 'NR % 4 == 1' back.fq").out;
  std::string kept = Shell("awk -F'\\t' 'NR > 1 && $5 == \"kept\" { print \"@\" $2 }' t.tsv").out;
  EXPECT_GT(kept.size(), 5000u) << "the run stopped too early to tell";
  EXPECT_TRUE(heads == kept) << "the table and the output disagree";
  EXPECT_EQ(Shell("wc -l < back.fq").out,
            std::to_string(kept.size() == 0 ? 0 : 4 * std::count(kept.begin(), kept.end(), '\n')) + "\n");
  EXPECT_TRUE(content.empty() || content.back() == '\n');
}

INSTANTIATE_TEST_SUITE_P(Files, FastqCutBackTest, testing::Values("out.fq", "out.fq.gz"),
                         [](const auto& info) { return std::string(info.param).substr(4) == "fq" ? "Plain" : "Gzip"; });
