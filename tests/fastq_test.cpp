// FASTQ inputs, run for real: read as their FASTA equivalents, alone or
// mixed with FASTA, compressed or not, and refused where malformed, Biopython's
// test files among them.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Builds the whole stderr text, headline and "vemo:" line alike. The tests compare it for
// equality, so an extra warning or a changed word fails them. Lines count from 1.
std::string Malformed(const std::string& file, int line, const std::string& reason) {
  return "Vemo/FATAL error: malformed FASTQ in file >" + file + "< at line " + std::to_string(line) +
         "\nvemo: " + reason + "\n";
}

// These strings must stay above the case tables: the tables copy them during static
// initialization, which runs from top to bottom within one source file.
const std::string kCutShort = "the record is cut short by the end of the file";
const std::string kNotAStart = "a line other than a header where a record should start";
const std::string kBadQuality = "the quality line holds a byte outside ! to ~";

// One run of the program and all that is expected of it. A case that leaves err out expects an
// empty stderr, so a successful run must print nothing there.
struct FastqCase {
  const char* title;
  std::vector<std::string> flags;
  std::vector<std::string> inputs;  // in1, in2, ...: ".fq" if it starts with '@', else ".fa"
  int status;
  std::string output;
  std::string err = {};
};
// GoogleTest finds this by argument-dependent lookup and names a failing case by its title.
void PrintTo(const FastqCase& c, std::ostream* os) { *os << c.title; }

class FastqTest : public ProgramTest, public testing::WithParamInterface<FastqCase> {};

TEST_P(FastqTest, ReadsAsFasta) {
  const FastqCase& c = GetParam();
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), {"-o", "out.fa"});
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    // Only the very first byte picks the name, so FASTQ that opens with blank lines is written as
    // in1.fa. Such cases show that the format is not taken from the extension. substr also copes
    // with an empty input, where indexing for '@' would need a check.
    std::string name = "in" + std::to_string(i + 1) + (c.inputs[i].substr(0, 1) == "@" ? ".fq" : ".fa");
    Write(name, c.inputs[i]);
    args.push_back(name);
  }
  RunResult r = RunThreads(args, {"out.fa"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  // Checked for refused inputs too: the records before the malformed one are still expected in the
  // output.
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
    {"CutShort", {}, {"@r1\nAC\n+\nII\n@r2\nACGT\n+\nII"}, 1, ">r1\nAC\n", Malformed("in1.fq", 5, kCutShort)},
    {"QualityTooLong",
     {},
     {"@r1\nAC\n+\nII\n@r2\nGG\n+\nIII\n"},
     1,
     ">r1\nAC\n",
     Malformed("in1.fq", 8, "the quality is longer than the sequence")},
    {"NotAHeader", {}, {"@r1\nAC\n+\nII\nACGT\n"}, 1, ">r1\nAC\n", Malformed("in1.fq", 5, kNotAStart)},
    {"HeaderWithoutName",
     {},
     {"@r1\nAC\n+\nII\n@ \nAC\n+\nII\n"},
     1,
     ">r1\nAC\n",
     Malformed("in1.fq", 5, "the header has no name")},
    {"SecondInputMalformed",
     {},
     {">a\nAAAA\n", "@r1\nAC\n+\nII\n@r2\nAC\n"},
     1,
     ">a\nAAAA\n>r1\nAC\n",
     Malformed("in2.fq", 5, kCutShort)},
    {"PlusLineOfAnotherRead",
     {},
     {"@r1 x\nAC\n+r1 x\nII\n@r2\nGG\n+r1\nII\n"},
     1,
     ">r1\nAC\n",
     Malformed("in1.fq", 7, "the + line's text differs from the header's")},
    {"SpaceInAQuality",
     {},
     {"@r1\nAC\n+\nII\n@r2\nGGG\n+\nI I\n"},
     1,
     ">r1\nAC\n",
     Malformed("in1.fq", 8, kBadQuality)},
    {"DeleteInAQuality", {}, {"@r1\nAC\n+\nI\x7f\n"}, 1, "", Malformed("in1.fq", 4, kBadQuality)},
    {"TabInASequence",
     {},
     {"@r1\nA\tC\n+\nIII\n"},
     1,
     "",
     Malformed("in1.fq", 2, "the sequence line holds a space or a tab")},
    {"BlankLinesBeforeTheFirstRecord", {}, {"\n\r\n\n@r1\nAC\n+\nII\n"}, 0, ">r1\nAC\n"},
    {"LinesCountFromTheFileStart",
     {},
     {"\n\n@r1\nAC\n+\nII\n@r2\n"},
     1,
     ">r1\nAC\n",
     Malformed("in1.fa", 7, kCutShort)},
    {"WholeHeaders", {"--full-header"}, {"@r one\r\nAC\n+\nII\n@s\tt\nGG\n+\nII\n"}, 0, ">r one\nAC\n>s\tt\nGG\n"},
};

// The title becomes part of the test's name, so titles must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, FastqTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Many records over many batches, compressed, with the options that see
// their keys: the same output as the same records in FASTA.
TEST_F(FastqTest, ManyRecordsGiveWhatTheirFastaGives) {
  // A fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string fastq, fasta;
  for (int i = 0; i < 40000; ++i) {
    // Up to 30000 numbers times 300 tail lengths make nine million texts, so 40000 records hold
    // some 90 equal pairs by chance, enough to exercise the removal of duplicates.
    std::string text = std::to_string(random() % 30000) + std::string(random() % 300, 'A');
    // Every quality line starts with '@', so a reader that looked for headers instead of counting
    // bytes would split the records wrongly.
    std::string quality(text.size(), '@');
    std::string name = "r" + std::to_string(i);
    // The sequence breaks at its middle and the quality after three bytes, so their lines seldom
    // match in length. The " x" is absent from the FASTA twin: the outputs agree only if the name
    // ends at the blank.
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
    // Both runs must succeed before their files are compared, or two missing outputs could pass
    // for equal ones.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Run(b).status, 0);
    EXPECT_EQ(Read("a.fa"), Read("b.fa"));
    // The first column names the input file, which differs between the two runs by design, so it
    // is cut off before comparing.
    EXPECT_EQ(Shell("cut -f2- a.tsv").out, Shell("cut -f2- b.tsv").out);
  }
}

struct BiopythonError {
  const char* file;  // error_FILE.fastq
  int line;
  std::string reason;
};
void PrintTo(const BiopythonError& c, std::ostream* os) { *os << c.file; }

class BiopythonErrorTest : public ProgramTest, public testing::WithParamInterface<BiopythonError> {};

TEST_P(BiopythonErrorTest, IsMalformedAtItsLine) {
  const std::string name = std::string("error_") + GetParam().file + ".fastq";
  if (!std::filesystem::exists(kBiopythonQuality / name))
    GTEST_SKIP() << kBiopythonQuality / name << " is missing: python-biopython-doc is not installed";
  // Copied into the test's own directory and passed by its bare name, since the error message
  // quotes the input's name as expected below.
  std::filesystem::copy_file(kBiopythonQuality / name, Path(name));
  RunResult r = RunThreads({"-o", "out.fa", name}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Malformed(name, GetParam().line, GetParam().reason));
}

const BiopythonError kBiopythonErrors[] = {
    {"diff_ids", 11, "the + line's text differs from the header's"},
    {"double_qual", 13, kNotAStart},
    {"double_seq", 15, "a sequence line starts with '@': the + line is missing"},
    {"long_qual", 16, "the quality is longer than the sequence"},
    {"no_qual", 4, "an empty quality line: the quality is shorter than the sequence"},
    {"qual_del", 16, kBadQuality},
    {"qual_escape", 20, kBadQuality},
    {"qual_null", 4, "a NUL byte"},
    {"qual_space", 16, kBadQuality},
    {"qual_tab", 20, kBadQuality},
    {"qual_unit_sep", 12, kBadQuality},
    {"qual_vtab", 4, kBadQuality},
    // The quality too short takes the next header as quality.
    {"short_qual", 13, "the quality is longer than the sequence"},
    {"spaces", 2, "the sequence line holds a space or a tab"},
    {"tabs", 2, "the sequence line holds a space or a tab"},
    {"trunc_at_plus", 17, kCutShort},
    {"trunc_at_qual", 17, kCutShort},
    {"trunc_at_seq", 17, kCutShort},
    {"trunc_in_plus", 19, "the + line's text differs from the header's"},
    {"trunc_in_qual", 17, kCutShort},
    {"trunc_in_seq", 17, kCutShort},
    {"trunc_in_title", 17, kCutShort},
};

INSTANTIATE_TEST_SUITE_P(Files, BiopythonErrorTest, testing::ValuesIn(kBiopythonErrors),
                         [](const auto& info) { return std::string(info.param.file); });

// Every other FASTQ file there is accepted, each record read once: as many
// lines in the cluster table as Biopython's own reader gives records.
TEST_F(FastqTest, BiopythonsGoodFilesAreReadAsBiopythonReadsThem) {
  if (!std::filesystem::exists(kBiopythonQuality))
    GTEST_SKIP() << kBiopythonQuality << " is missing: python-biopython-doc is not installed";
  std::vector<std::string> names = BiopythonGoodFastqFiles();
  // Guards against a listing that finds too little: with no names, the comparison at the end would
  // hold for nothing.
  ASSERT_GE(names.size(), 30u);
  std::string counted;
  for (const std::string& name : names) {
    std::filesystem::copy_file(kBiopythonQuality / name, Path(name));
    RunResult r = Run({"--clusters", "t.tsv", "-o", "out.fa", name});
    // Not an ASSERT, so one refused file does not hide the results for the rest.
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // Skips the table's header row and counts the others. The text must match what Python's
    // print(name, count) writes, a space between and a newline after, the newline coming from wc.
    // Each run writes t.tsv under the same name, so it is counted before the next run.
    counted += name + " " + Shell("tail -n +2 t.tsv | wc -l").out;
  }
  // Biopython's reader checks the qualities too; gzip is told by its bytes.
  Write("count.py",
        "import gzip, sys\n"
        "from Bio import SeqIO\n"
        "for name in sys.argv[1:]:\n"
        "    packed = open(name, 'rb').read(2) == b'\\x1f\\x8b'\n"
        "    with (gzip.open(name, 'rt') if packed else open(name)) as f:\n"
        "        print(name, sum(1 for _ in SeqIO.parse(f, 'fastq')))\n");
  std::string files;
  for (const std::string& name : names) files += " " + name;
  // The first python3 on the path may lack Biopython, so the system's own is tried next. exec
  // replaces the shell, which makes the script's exit status the result; 77 is left to mean that
  // neither interpreter could import Bio.
  RunResult biopython = Shell(
      "for python in python3 /usr/bin/python3; do"
      " if $python -c 'import Bio' 2>/dev/null; then exec $python count.py" +
      files + "; fi; done; exit 77");
  if (biopython.status == 77)
    GTEST_SKIP() << "python3-biopython is not installed: the files were accepted, not counted";
  ASSERT_EQ(biopython.status, 0) << biopython.err;
  // Compares names, counts and order at once; both sides go through names in the same order.
  EXPECT_EQ(counted, biopython.out);
}

}  // namespace
