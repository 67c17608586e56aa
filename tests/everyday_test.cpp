// Options for everyday use, run for real: the version, partitions refused,
// the summary for batch jobs, whole headers, input lists, unique names; and
// files that are no sequence data, refused.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Strings with dynamic initialization in one source file are set up in order of definition. This
// one must stay above kUsage and kRefused, which are built from it.
const std::string kProgram = VEMO_BINARY;
const std::string kUsage = "Usage: " + kProgram + " -o filename -revcomp file1 [file2 [file3 ...]]\n";

// The whole of standard error for a refused command line: the program's path, the complaint, then
// the usage line. Tests compare it exactly, so a change of wording in the program has to be made
// here too.
std::string Said(const std::string& line) { return kProgram + ": " + line + "\n" + kUsage; }

class EverydayTest : public ProgramTest {};

// The missing nope.fa and the -o show that --version wins over the rest of the command line: no
// complaint about the input, and no output file.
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
// GoogleTest finds this by overload and prints the title for a failed case, instead of dumping the
// struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.title; }

class RefusedOptionTest : public ProgramTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptionTest, SaysWhatWasExpectedAndCreatesNothing) {
  // The input is present and valid, so a refusal can come from the options alone.
  Write("in.fa", ">a\nACGT\n");
  RunResult r = Run(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().err);
  // Covers the plain names and those that a '%' would become: "out.%.fa" with partition 1 is
  // out.1.fa.
  for (const char* name : {"out.fa", "out.1.fa", "out.2.fa", "t.tsv", "t.1.tsv"}) EXPECT_FALSE(Exists(name)) << name;
}

const std::string kBadPartitions = "--partitions takes a whole number from 1 to 1024, not ";

// 0 and 1025 sit just outside the allowed range of 1 to 1024. The value is given both as an
// argument of its own and after '=', and the message quotes it as typed.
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

// The title becomes part of the test's name, so within a table titles must be unique and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Values, RefusedOptionTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(EverydayTest, StatsSummarizeEachInputAndTheRun) {
  Write("k.fa", ">k\nGGGG\n");
  // With GGGG known from k.fa, a1 is kept, a2 repeats it and a3 is known: one of each. The size is
  // 6+5 for a1 and 4+5 for each of the others, 29 bytes. With b.fa's 9 that makes the total of 38,
  // which leaves out k.fa's own 8.
  Write("a.fa", ">a1 d\nACGT\n>a2\nACGT\n>a3\nGGGG\n");
  Write("b.fa", ">b1\nTTTT\n");
  for (const std::string& target : {std::string("s.json"), std::string("/dev/stderr")}) {
    SCOPED_TRACE(target);
    RunResult r = Run({"--threads", "8", "--known", "k.fa", "--stats", target, "-o", "out.fa", "a.fa", "b.fa"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = target == "s.json" ? Read("s.json") : r.err;
    // When the summary goes to standard error, r.err is the summary itself, so it can be required
    // to be empty only for the file target.
    if (target == "s.json") {
      EXPECT_EQ(r.err, "");
    }
    // Fields are looked up as pieces of the text, because some values, such as the elapsed
    // seconds, change from run to run.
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
  // The first input is readable and the second is missing, so the run fails with one good input
  // listed, and still no summary may be left.
  RunResult r = Run({"--stats", "s.json", "-o", "out.fa", "a.fa", "nope.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("s.json"));
}

// One run's options and input, with the sequence output and cluster table names expected from it.
// Both are checked because a name changed in one has to be changed in the other.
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
  // An empty table_ids skips the table check; it does not expect an empty column.
  if (!c.table_ids.empty()) {
    // Drops the table's heading row and takes the second tab-separated column.
    RunResult ids = Shell("tail -n +2 t.tsv | cut -f2");
    EXPECT_EQ(ids.out, c.table_ids);
  }
}

// In the suffix case the second a becomes a_2, so the input's own a_2 must move on to a_2_2. The
// fourth record repeats AA: it is not written, and the table lists it under the name a. The last
// finds a and a_2 taken and gets a_3. With whole headers the suffix goes right after the first
// word and the rest of the line stays, while a bare '>' repeats the whole header before it.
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
    {"FullHeaderKeepsTheWholeFastqLine",
     {"--full-header", "--unique-names"},
     "@r one\r\nAC\n+\nII\n@r  two\tx\nGG\n+r  two\tx\nII\n",
     ">r one\nAC\n>r_2  two\tx\nGG\n",
     "r\nr_2\n"},
};

INSTANTIATE_TEST_SUITE_P(Forms, OutputFormTest, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.title); });

// Builds the complete error text for an input that does not start with a header. The line number
// counts from 1 and includes the blank lines skipped.
std::string Refused(const std::string& file, int line, const std::string& reason) {
  return "Vemo/FATAL error: file >" + file + "< does not start with a FASTA or FASTQ header (line " +
         std::to_string(line) + ")\nvemo: " + reason + "\n";
}
// Takes the byte as the message shows it, already escaped: a carriage return is passed as a
// backslash and an r, not as the byte.
std::string StartsWith(const std::string& shown) {
  return "the first line that is not blank starts with '" + shown + "', not '>' or '@'";
}

// An input made by a shell command, with the status, output and error text expected when it is
// read after a.fa. The doubled backslashes in make leave the escapes for printf to expand.
struct LeadCase {
  const char* title;
  std::string make;  // a shell command that makes x (and its name, if not x.fa) beside a.fa
  std::string input;
  int status;
  std::string output;  // a.fa's record, then x's
  std::string err;
};
void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.title; }

class InputStartTest : public ProgramTest, public testing::WithParamInterface<LeadCase> {};

// Blank lines before the first header are skipped; any other line there
// ends the run after the records of the files before, as a read failure
// does, whatever the file holds beyond.
TEST_P(InputStartTest, BlankLinesAreSkippedAndOtherTextIsRefused) {
  const LeadCase& c = GetParam();
  // Only the BAM case calls samtools. GTEST_SKIP returns from the test, so this has to come before
  // the command is run.
  if (c.make.find("samtools") != std::string::npos && Shell("command -v samtools").status != 0)
    GTEST_SKIP() << "samtools is not installed (scripts/setup installs it)";
  Write("a.fa", ">a\nAC\n");
  ASSERT_EQ(Shell(c.make).status, 0);
  // a.fa comes first so that a refusal of the second input can be seen to leave its record in the
  // output.
  RunResult r = RunThreads({"--clusters", "t.tsv", "-o", "out.fa", "a.fa", c.input}, {"out.fa", "t.tsv"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(Read("out.fa"), c.output);
}

const LeadCase kStarts[] = {
    {"LeadingBlankLines", "printf '\\n\\r\\n\\r\\r\\n>x\\nGG\\n' > x.fa", "x.fa", 0, ">a\nAC\n>x\nGG\n", ""},
    {"LinesBlankUpToANul", "printf '\\0LOCUS\\n\\r\\0x\\n>x\\nGG\\n' > x.fa", "x.fa", 0, ">a\nAC\n>x\nGG\n", ""},
    {"BlankLinesAloneAreAnEmptyInput", "printf '\\n\\r\\n\\r' > x.fa", "x.fa", 0, ">a\nAC\n", ""},
    {"FastqAfterBlankLines", "printf '\\n\\n@x\\nGG\\n+\\nII\\n' > x.fq", "x.fq", 0, ">a\nAC\n>x\nGG\n", ""},
    {"GenBank", "printf 'LOCUS X\\nORIGIN\\n 1 acgt\\n//\\n' > x.gb", "x.gb", 1, ">a\nAC\n",
     Refused("x.gb", 1, StartsWith("L"))},
    {"Annotation", "printf 'chr1\\tHAVANA\\tgene\\t11869\\t14409\\t.\\t+\\t.\\tgene_id \"x\";\\n' > x.gtf", "x.gtf", 1,
     ">a\nAC\n", Refused("x.gtf", 1, StartsWith("c"))},
    {"FastaIndex", "printf 'a\\t2\\t3\\t2\\t3\\n' > x.fa.fai", "x.fa.fai", 1, ">a\nAC\n",
     Refused("x.fa.fai", 1, StartsWith("a"))},
    {"TextAfterBlankLines", "printf '\\n\\r\\nx\\n>x\\nGG\\n' > x.fa", "x.fa", 1, ">a\nAC\n",
     Refused("x.fa", 3, StartsWith("x"))},
    {"CarriageReturnBeforeTheMark", "printf '\\r>x\\nGG\\n' > x.fa", "x.fa", 1, ">a\nAC\n",
     Refused("x.fa", 1, StartsWith("\\r"))},
    {"ManyCarriageReturnsBeforeText", "printf '\\n\\r\\r\\r\\r\\r\\r\\r\\rx\\n' > x.fa", "x.fa", 1, ">a\nAC\n",
     Refused("x.fa", 2, StartsWith("\\r"))},
    {"LinesCountInTheDecompressedText", "printf '\\n\\n\\001x\\n' | gzip -c > x.gz", "x.gz", 1, ">a\nAC\n",
     Refused("x.gz", 3, StartsWith("\\x01"))},
    {"ZstdInsideGzip", "zstd -q -c a.fa | gzip -c > x.fa.gz", "x.fa.gz", 1, ">a\nAC\n",
     Refused("x.fa.gz", 1, "the input looks like zstd-compressed data")},
    {"GzipInsideGzip", "gzip -c a.fa | gzip -c > x.fa.gz", "x.fa.gz", 1, ">a\nAC\n",
     Refused("x.fa.gz", 1, "the input looks like gzip-compressed data")},
    {"Bam",
     "printf '@HD\\tVN:1.6\\n@SQ\\tSN:c\\tLN:4\\nr\\t0\\tc\\t1\\t60\\t4M\\t*\\t0\\t0\\tACGT\\tIIII\\n' | "
     "samtools view -b -o x.bam -",
     "x.bam", 1, ">a\nAC\n", Refused("x.bam", 1, StartsWith("B"))},
};

INSTANTIATE_TEST_SUITE_P(Files, InputStartTest, testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(EverydayTest, InputsFromListsPathsAfterTheCommandLine) {
  Write("a.fa", ">a\nAAAA\n");
  Write("b c.fa", ">b\nCCCC\n>b2\nAAAA\n");
  Write("d.fa", ">d\nGGGG\n");
  // One name holds a space, two lines are blank, one of them with a carriage return, and the last
  // name ends in CR LF. The names must come through as "b c.fa" and "d.fa".
  Write("list.txt", "b c.fa\n\n\r\nd.fa\r\n");
  RunResult r = RunThreads({"-o", "out.fa", "--inputs-from", "list.txt", "a.fa"}, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  // a.fa comes first although --inputs-from stands before it on the command line. That makes b2,
  // with the same AAAA, the duplicate that is dropped.
  EXPECT_EQ(Read("out.fa"), ">a\nAAAA\n>b\nCCCC\n>d\nGGGG\n");

  Write("bad.txt", "a.fa\nnope.fa\n");
  // a.fa is readable, so the missing nope.fa has to be noticed before new.fa is created. A missing
  // list file is reported in the same form.
  r = Run({"-o", "new.fa", "--inputs-from", "bad.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GetStreamIn/FATAL error: unable to read file >nope.fa<\nvemo: No such file or directory\n");
  EXPECT_FALSE(Exists("new.fa"));
  r = Run({"-o", "new.fa", "--inputs-from", "missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "GetStreamIn/FATAL error: unable to read file >missing.txt<\nvemo: No such file or directory\n");
  EXPECT_FALSE(Exists("new.fa"));
}

using namespace std::string_literals;

struct ListCase {
  const char* title;
  std::string list;
  std::string output;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.title; }

class InputListTest : public ProgramTest, public testing::WithParamInterface<ListCase> {};

// A list with a NUL byte is read as find -print0 writes it; any other, one
// name a line. Nothing listed is dropped.
TEST_P(InputListTest, ListsEveryName) {
  const ListCase& c = GetParam();
  Write("a.fa", ">a\nAAAA\n");
  Write("b.fa", ">b\nCCCC\n");
  // These names hold a newline, a leading blank and an inner carriage return, bytes that a list
  // with one name a line could split or trim.
  Write("c\nd.fa", ">cd\nGGGG\n");
  Write(" e\r.fa", ">e\nTTTT\n");
  Write("list", c.list);
  RunResult r = RunThreads({"-o", "out.fa", "--inputs-from", "list"}, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), c.output);
}

// The s suffix makes a std::string of the literal's full length; as a plain literal it would end
// at the first NUL. Empty names between NULs are skipped, and the last name needs no NUL after it.
const ListCase kLists[] = {
    {"NulEnded", "a.fa\0b.fa\0c\nd.fa\0 e\r.fa\0"s, ">a\nAAAA\n>b\nCCCC\n>cd\nGGGG\n>e\nTTTT\n"},
    {"NulEndedWithoutTheLastNul", "b.fa\0a.fa"s, ">b\nCCCC\n>a\nAAAA\n"},
    {"NulEndedSkipsEmptyNames", "\0a.fa\0\0b.fa\0"s, ">a\nAAAA\n>b\nCCCC\n"},
    {"OneNameALine", "a.fa\n\nb.fa\r\n", ">a\nAAAA\n>b\nCCCC\n"},
};

INSTANTIATE_TEST_SUITE_P(Lists, InputListTest, testing::ValuesIn(kLists),
                         [](const auto& info) { return std::string(info.param.title); });

// As find -print0 lists a folder, whatever its names hold.
TEST_F(EverydayTest, InputsFromAFindPrint0List) {
  // File i holds ACG followed by i times T: printf pads an empty string to i blanks and tr turns
  // them into T, so file 2 holds ACGTT. Since find gives no fixed order, sort -z sets the one
  // expected below.
  ASSERT_EQ(Shell("mkdir d && for i in 1 2 3 4; do printf '>r%s\\nACG%s\\n' $i $(printf %${i}s | tr ' ' T) "
                  "> \"d/f $i\"; done && find d -type f -print0 | sort -z > list")
                .status,
            0);
  RunResult r = RunThreads({"-o", "out.fa", "--inputs-from", "list"}, {"out.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.fa"), ">r1\nACGT\n>r2\nACGTT\n>r3\nACGTTT\n>r4\nACGTTTT\n");
}

// Every string of the summary is UTF-8 that Python's json reads, and a name's
// bytes that are not UTF-8 come back through os.fsencode.
TEST_F(EverydayTest, StatsAreJsonWhateverBytesTheNamesHold) {
  const std::vector<std::string> names = {
      "\xff\xfe.fa",                  // no UTF-8 at all
      "caf\xc3\xa9 \xe2\x82\xac.fa",  // valid: kept as it is
      "\xed\xa0\x80.fa",              // a surrogate's encoding is no UTF-8
      "\xc0\xaf.fa",                  // an overlong slash
      "\xf0\x9f\x98.fa",              // cut short
      "\xf4\x90\x80\x80.fa",          // beyond U+10FFFF
      "q\"b\\\x01\x7f\t.fa",          // escaped ASCII
  };
  std::vector<std::string> args = {"--stats",    "s.json",    "--known", names[0],
                                   "--clusters", "t\xff.tsv", "-o",      "o\x80.fa"};
  for (size_t i = 0; i < names.size(); ++i) {
    Write(names[i], ">r" + std::to_string(i) + "\nACGT\n");
    args.push_back(names[i]);
  }
  RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // PYTHONUTF8 fixes the encoding os.fsencode uses, whatever the locale. The strict decode fails
  // the script if the summary is not UTF-8. Names come back separated by NUL, the one byte that no
  // file name can hold. The script stands in single quotes for the shell, so it must contain none
  // itself.
  RunResult check = Shell(
      "PYTHONUTF8=1 python3 -c '\n"
      "import json, os, sys\n"
      "raw = open(\"s.json\", \"rb\").read()\n"
      "raw.decode(\"utf-8\")\n"
      "s = json.loads(raw)\n"
      "for name in [i[\"path\"] for i in s[\"known_files\"] + s[\"inputs\"]] + s[\"options\"][\"known\"] + "
      "[s[\"options\"][\"output\"], s[\"options\"][\"clusters\"]]:\n"
      "    sys.stdout.buffer.write(os.fsencode(name) + b\"\\0\")\n"
      "'");
  ASSERT_EQ(check.status, 0) << check.err << Read("s.json");
  // Follows the order in which the script prints: the known file, the inputs, the known option,
  // the output, the table. The '\0' is added as a char, since the string literal "\0" would add
  // nothing.
  std::string expected = names[0] + '\0';
  for (const std::string& name : names) expected += name + '\0';
  expected += names[0] + '\0' + "o\x80.fa" + '\0' + "t\xff.tsv" + '\0';
  EXPECT_EQ(check.out, expected) << Read("s.json");
  EXPECT_NE(Read("s.json").find("\"path\": \"\\udcff\\udcfe.fa\""), std::string::npos) << Read("s.json");
}

}  // namespace
