// The cluster table and known files, run for real.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Published MD5 checksums of the texts, so the table joins with them.
const std::string kAcgt = "f1f8f4bf413b16ad135722aa4591043e";
const std::string kAacc = "24b6ef01e177ac75af0417a82a046806";
const std::string kGgtt = "4c9798f44bc940257ed39a0d061d957e";
const std::string kHeader = "file\tid\tlength\tkey\tstatus\n";
// Runs with -revcomp have one more column, the strand, so each expected table has to start with
// the header that suits its options.
const std::string kHeaderRevcomp = "file\tid\tlength\tkey\tstatus\tstrand\n";

// One command line with the exact table and output it must give. An empty program means the table
// is read as plain text; otherwise the program named there unpacks it before the comparison.
struct TableCase {
  const char* title;
  std::vector<std::string> args;
  std::string table;    // the file holding the table
  std::string program;  // its decompressor, if any
  std::string expected_table;
  std::string expected_output;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.title; }

class TableTest : public ProgramTest, public testing::WithParamInterface<TableCase> {};

TEST_P(TableTest, ListsEveryRecordClosedInInputOrder) {
  const TableCase& c = GetParam();
  // The sequence of a1 is broken over two lines, yet it must count as ACGT: length 4, the same key
  // as b1, and written to the output on one line.
  Write("a.fa", ">a1 desc\nAC\nGT\n>a2\nAACC\n");
  WriteCompressed("b.fa.gz", "gzip", ">b1\nACGT\n>b2\nGGTT\n>b3\nAACC\n");
  // This known file repeats its own record, which must neither fail the run nor show up in the
  // table.
  Write("k1.fa", ">k1\nACGT\n>k1b\nACGT\n");
  WriteCompressed("k2.fa.xz", "xz", ">k2\nGGTT\n");
  std::vector<std::string> files{"out.fa"};
  // A compressed table is left out of the files handed to RunThreads; its content is checked once,
  // unpacked, at the end of the test.
  if (c.program.empty()) files.push_back(c.table);
  RunResult r = RunThreads(c.args, files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("out.fa"), c.expected_output);
  EXPECT_EQ(c.program.empty() ? Read(c.table) : ReadCompressed(c.table, c.program), c.expected_table);
}

// Every record gets a row, but only those marked kept reach the output. Known comes before
// duplicate: in KnownInSeveralFilesAndCompressed both a1 and b1 are ACGT, and b1 is listed as
// known, not as a duplicate of a1. Under -revcomp the GGTT of k2.fa.xz makes the AACC of a2 known.
// ACGT is its own reverse complement and is listed with strand +. Options are also given shortened
// (--clu, -r) and with one dash or an equals sign, so these forms are covered on the way.
const TableCase kTables[] = {
    {"KeptAndDuplicateAcrossFiles",
     {"--clusters", "t.tsv", "-o", "out.fa", "a.fa", "b.fa.gz"},
     "t.tsv",
     "",
     kHeader + "a.fa\ta1\t4\t" + kAcgt + "\tkept\n" + "a.fa\ta2\t4\t" + kAacc + "\tkept\n" + "b.fa.gz\tb1\t4\t" +
         kAcgt + "\tduplicate\n" + "b.fa.gz\tb2\t4\t" + kGgtt + "\tkept\n" + "b.fa.gz\tb3\t4\t" + kAacc +
         "\tduplicate\n",
     ">a1\nACGT\n>a2\nAACC\n>b2\nGGTT\n"},
    // AACC and GGTT are one molecule: one key, taken from opposite strands.
    {"StrandsOfReverseComplements",
     {"-revcomp", "-clusters=t.tsv", "-o", "out.fa", "a.fa", "b.fa.gz"},
     "t.tsv",
     "",
     kHeaderRevcomp + "a.fa\ta1\t4\t" + kAcgt + "\tkept\t+\n" + "a.fa\ta2\t4\t" + kAacc + "\tkept\t+\n" +
         "b.fa.gz\tb1\t4\t" + kAcgt + "\tduplicate\t+\n" + "b.fa.gz\tb2\t4\t" + kAacc + "\tduplicate\t-\n" +
         "b.fa.gz\tb3\t4\t" + kAacc + "\tduplicate\t+\n",
     ">a1\nACGT\n>a2\nAACC\n"},
    {"CompressedTable",
     {"--clu", "t.tsv.bz2", "-o", "out.fa", "a.fa"},
     "t.tsv.bz2",
     "bzip2",
     kHeader + "a.fa\ta1\t4\t" + kAcgt + "\tkept\n" + "a.fa\ta2\t4\t" + kAacc + "\tkept\n",
     ">a1\nACGT\n>a2\nAACC\n"},
    {"KnownInSeveralFilesAndCompressed",
     {"--known", "k1.fa", "--known=k2.fa.xz", "--clusters", "t.tsv", "-o", "out.fa", "a.fa", "b.fa.gz"},
     "t.tsv",
     "",
     kHeader + "a.fa\ta1\t4\t" + kAcgt + "\tknown\n" + "a.fa\ta2\t4\t" + kAacc + "\tkept\n" + "b.fa.gz\tb1\t4\t" +
         kAcgt + "\tknown\n" + "b.fa.gz\tb2\t4\t" + kGgtt + "\tknown\n" + "b.fa.gz\tb3\t4\t" + kAacc + "\tduplicate\n",
     ">a2\nAACC\n"},
    {"KnownReverseComplement",
     {"-r", "-known", "k2.fa.xz", "--clusters", "t.tsv", "-o", "out.fa", "a.fa"},
     "t.tsv",
     "",
     kHeaderRevcomp + "a.fa\ta1\t4\t" + kAcgt + "\tkept\t+\n" + "a.fa\ta2\t4\t" + kAacc + "\tknown\t+\n",
     ">a1\nACGT\n"},
};

INSTANTIATE_TEST_SUITE_P(Tables, TableTest, testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.title); });

// A TEST_F on a fixture with parameters works only as long as it does not call GetParam(), which
// aborts here because no parameter is set.
TEST_F(TableTest, KnownWithoutTableLeavesOnlyNewRecords) {
  Write("nr.fa", ">x\nAAAA\n>y\nCCCC\n>y2\nCCCC\n");
  // Without -revcomp the strands stay apart: n1 is dropped because AAAA is known, while n2 is kept
  // although TTTT is its reverse complement. Then n3 is dropped as a repeat of n2.
  Write("new.fa", ">\nGGGG\n>n1\nAAAA\n>n2\nTTTT\n>n3\nTTTT\n");
  RunResult r = RunThreads({"-o", "added.fa", "--known", "nr.fa", "new.fa"}, {"added.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The known file's names do not carry over: the first record has none.
  EXPECT_EQ(Read("added.fa"), ">\nGGGG\n>n2\nTTTT\n");
}

// Paths hold any byte but NUL: a tab or newline in one must not make a line
// of its own or a field of its own.
TEST_F(TableTest, FieldsAreEscapedSoEachRecordIsOneLine) {
  // Written raw, the first name would end its own field at the tab and its row at the newline,
  // with a false "kept" in between. The second name brings a carriage return and a backslash.
  const std::string forged = "x\tkept\n.fa", crlf = "c\r\\d.fa";
  Write(forged, ">a\\b desc\nACGT\n");
  // The second header holds a backslash and the letter t, not a tab. The table must show it as
  // n\\t, with the backslash doubled, or it could not be told from an escaped tab.
  Write(crlf, ">\\\nAACC\n>n\\t\nACGT\n");
  // The -- ends the options, so the two odd names after it are taken as input files whatever they
  // look like.
  RunResult r = RunThreads({"-o", "o.fa", "--clusters", "t.tsv", "--", forged, crlf}, {"o.fa", "t.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("t.tsv"), kHeader + "x\\tkept\\n.fa\ta\\\\b\t4\t" + kAcgt + "\tkept\n" + "c\\r\\\\d.fa\t\\\\\t4\t" +
                               kAacc + "\tkept\n" + "c\\r\\\\d.fa\tn\\\\t\t4\t" + kAcgt + "\tduplicate\n");
  // Escaping belongs to the table alone: in the sequence output the names keep their single
  // backslashes, and the description after the first space is gone.
  EXPECT_EQ(Read("o.fa"), ">a\\b\nACGT\n>\\\nAACC\n");
}

// A link whose target does not exist yet is allowed as long as no other name leads to that target.
// The table must arrive in made.tsv, through the link. The refusal cases below use the same kind
// of link where the target is taken.
TEST_F(TableTest, TableThroughALinkToAnotherNewFile) {
  Write("a.fa", ">a1\nACGT\n");
  ASSERT_EQ(Shell("ln -s made.tsv t.tsv").status, 0);
  RunResult r = Run({"--clusters", "t.tsv", "-o", "out.fa", "a.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("made.tsv"), kHeader + "a.fa\ta1\t4\t" + kAcgt + "\tkept\n");
}

// The expected message may contain {dir}, which WithFolder fills in, since the test's folder is
// not known when the table is written. The files in absent must not exist after the run.
struct RefusalCase {
  const char* title;
  std::vector<std::string> args;
  std::string err;
  // The last two fields have defaults, so a case can leave them out; one that needs setup but no
  // absent files has to give an empty {} in between.
  std::vector<std::string> absent = {};
  std::string setup = {};  // shell commands run first in the test's folder
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.title; }

class TableRefusalTest : public ProgramTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(TableRefusalTest, RefusesBeforeReadingAnything) {
  const RefusalCase& c = GetParam();
  const std::string input = ">a\nACGT\n";
  Write("in.fa", input);
  Write("k.fa", input);
  if (!c.setup.empty()) {
    // Stops the test if the links or folders could not be made, because the run would then meet a
    // different situation from the one named.
    ASSERT_EQ(Shell(c.setup).status, 0);
  }
  // Taken after the setup commands, so that their links and folders belong to the state that must
  // be preserved.
  const auto before = Snapshot();
  RunResult r = RunThreads(c.args, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, WithFolder(c.err));
  // The inputs are checked by content because several cases name one of them as the output or the
  // table: a run that opened it for writing too early would leave it empty.
  EXPECT_EQ(Read("in.fa"), input);
  EXPECT_EQ(Read("k.fa"), input);
  for (const std::string& name : c.absent) EXPECT_FALSE(Exists(name)) << name;
  // A refusal opens nothing: every file, link and folder is as it was.
  if (c.err.find("< is also ") != std::string::npos) {
    // Compared only for refusals over two names for one file, which carry the text "< is also ".
    // Other cases fail while a file is opened or written, as with /dev/full, and by then another
    // output may already have been made.
    EXPECT_EQ(Snapshot(), before);
  }
}

// The line that says why: which file two names lead to.
std::string BothName(const std::string& path) { return "vemo: both name {dir}/" + path + "\n"; }
// Hard links are equal names of one file, so there is no single target to show and both paths are
// given, the refused one first.
std::string HardLinks(const std::string& one, const std::string& other) {
  return "vemo: {dir}/" + one + " and {dir}/" + other + " are hard links to one file\n";
}
// Also expected for known files and input lists, since those are read just as inputs are, and for
// the table as well as the sequence output.
std::string AlsoInput(const std::string& name) {
  return "Vemo/FATAL error: output file >" + name + "< is also an input\n";
}
// The name is the table's as typed on the command line, such as ./out.fa or d/../out.fa, even when
// it is the sequence output that is the link. The resolved path appears only in the line that
// BothName adds.
std::string AlsoTable(const std::string& name) {
  return "Vemo/FATAL error: output file >" + name + "< is also the cluster table\n";
}
// The later partition is the one refused and the earlier one is named as its rival, so the
// arguments go in that order: s.2.fa, then s.1.fa.
std::string AlsoOutput(const std::string& name, const std::string& earlier) {
  return "Vemo/FATAL error: output file >" + name + "< is also output file >" + earlier + "<\n";
}
std::string StatsAlsoInput(const std::string& name) {
  return "Vemo/FATAL error: statistics file >" + name + "< is also an input\n";
}
// One wording covers both a sequence partition and the cluster table.
std::string StatsAlsoOutput(const std::string& name) {
  return "Vemo/FATAL error: statistics file >" + name + "< is also an output\n";
}

// Each case gives one file two roles, or names one that cannot be opened or written. The names
// differ as text in many of them, so they have to be resolved, even where the file does not exist
// yet: d/t.tsv links to ../out.fa, which counts from d and so leads to out.fa in the test's
// folder, and l1 leads through l2 to sub/new.tsv. With %/../p.fa all three partitions become p.fa,
// and the first clash, 2 against 1, is the one reported. In PartitionsAreHardLinks partition 2 is
// distinct, so 3 is reported against 1.
const RefusalCase kRefusals[] = {
    {"TableIsAnInput",
     {"--clusters", "in.fa", "-o", "out.fa", "in.fa"},
     AlsoInput("in.fa") + BothName("in.fa"),
     {"out.fa"}},
    {"TableIsAKnownFile",
     {"--clusters", "k.fa", "--known", "k.fa", "-o", "out.fa", "in.fa"},
     AlsoInput("k.fa") + BothName("k.fa"),
     {"out.fa"}},
    {"OutputIsAKnownFile", {"--known", "k.fa", "-o", "k.fa", "in.fa"}, AlsoInput("k.fa") + BothName("k.fa")},
    {"TableIsTheOutput",
     {"--clusters", "out.fa", "-o", "out.fa", "in.fa"},
     AlsoTable("out.fa") + BothName("out.fa"),
     {"out.fa"}},
    {"TableInMissingFolder",
     {"--clusters", "no/t.tsv", "-o", "out.fa", "in.fa"},
     "GetStreamOut/FATAL error: unable to read file >no/t.tsv<\nvemo: No such file or directory\n"},
    {"TableCannotBeWritten",
     {"--clusters", "/dev/full", "-o", "out.fa", "in.fa"},
     "Vemo/FATAL error: unable to write file >/dev/full<\nvemo: No space left on device\n"},
    {"MissingKnownFile",
     {"--known", "nope.fa", "-o", "out.fa", "in.fa"},
     "GetStreamIn/FATAL error: unable to read file >nope.fa<\nvemo: No such file or directory\n",
     {"out.fa"}},
    {"TableIsAHardLinkOfTheOutput",
     {"-o", "pre.fa", "--clusters", "t.tsv", "in.fa"},
     AlsoTable("t.tsv") + HardLinks("t.tsv", "pre.fa"),
     {},
     "printf '>p\\nTTTT\\n' > pre.fa && ln pre.fa t.tsv"},
    {"TableLinksToTheOutputNotYetMade",
     {"--clusters", "t.tsv", "-o", "out.fa", "in.fa"},
     AlsoTable("t.tsv") + BothName("out.fa"),
     {"out.fa"},
     "ln -s out.fa t.tsv"},
    {"OutputLinksToTheTableNotYetMade",
     {"--clusters", "t.tsv", "-o", "o.fa", "in.fa"},
     AlsoTable("t.tsv") + BothName("t.tsv"),
     {"t.tsv"},
     "ln -s t.tsv o.fa"},
    {"TwoNamesOfOneNewFile",
     {"--clusters", "./out.fa", "-o", "out.fa", "in.fa"},
     AlsoTable("./out.fa") + BothName("out.fa"),
     {"out.fa"}},
    {"NewFileThroughTheParentFolder",
     {"--clusters", "d/../out.fa", "-o", "out.fa", "in.fa"},
     AlsoTable("d/../out.fa") + BothName("out.fa"),
     {"out.fa"},
     "mkdir d"},
    {"NewFileThroughALinkedFolder",
     {"--clusters", "alias/out.fa", "-o", "real/out.fa", "in.fa"},
     AlsoTable("alias/out.fa") + BothName("real/out.fa"),
     {"real/out.fa"},
     "mkdir real && ln -s real alias"},
    {"LinkRelativeToItsOwnFolder",
     {"--clusters", "d/t.tsv", "-o", "out.fa", "in.fa"},
     AlsoTable("d/t.tsv") + BothName("out.fa"),
     {"out.fa"},
     "mkdir d && ln -s ../out.fa d/t.tsv"},
    {"ChainOfDanglingLinks",
     {"--clusters", "l1", "-o", "sub/new.tsv", "in.fa"},
     AlsoTable("l1") + BothName("sub/new.tsv"),
     {"sub/new.tsv"},
     "mkdir sub && ln -s sub/new.tsv l2 && ln -s l2 l1"},
    {"TableLinksToAKnownFile",
     {"--known", "k.fa", "--clusters", "t.tsv", "-o", "out.fa", "in.fa"},
     AlsoInput("t.tsv") + BothName("k.fa"),
     {"out.fa"},
     "ln -s k.fa t.tsv"},
    {"TableIsAHardLinkOfAnInput",
     {"--clusters", "t.tsv", "-o", "out.fa", "in.fa"},
     AlsoInput("t.tsv") + HardLinks("t.tsv", "in.fa"),
     {"out.fa"},
     "ln in.fa t.tsv"},
    {"InputLinksToTheTableNotYetMade",
     {"--clusters", "t.tsv", "-o", "out.fa", "in.fa", "link.fa"},
     AlsoInput("t.tsv") + BothName("t.tsv"),
     {"out.fa", "t.tsv"},
     "ln -s t.tsv link.fa"},
    // Outputs among themselves: partitions, tables, the statistics file.
    {"PartitionsLinkToOneFile",
     {"--partitions", "2", "-o", "s.%.fa", "in.fa"},
     AlsoOutput("s.2.fa", "s.1.fa") + BothName("all.fa"),
     {},
     "touch all.fa && ln -s all.fa s.1.fa && ln -s all.fa s.2.fa"},
    {"PartitionsAreHardLinks",
     {"--partitions", "3", "-o", "p.%.fa", "in.fa"},
     AlsoOutput("p.3.fa", "p.1.fa") + HardLinks("p.3.fa", "p.1.fa"),
     {"p.2.fa"},
     "touch p.1.fa && ln p.1.fa p.3.fa"},
    {"PartitionsThroughTheirFolders",
     {"--partitions", "3", "-o", "%/../p.fa", "in.fa"},
     AlsoOutput("2/../p.fa", "1/../p.fa") + BothName("p.fa"),
     {"p.fa"},
     "mkdir 1 2 3"},
    {"PartitionTablesLinkToOneNewFile",
     {"--partitions", "2", "-o", "o.%.fa", "--clusters", "t.%.tsv", "in.fa"},
     AlsoOutput("t.2.tsv", "t.1.tsv") + BothName("t.1.tsv"),
     {"o.1.fa", "o.2.fa", "t.1.tsv"},
     "ln -s t.1.tsv t.2.tsv"},
    {"PartitionTableIsAnotherPartition",
     {"--partitions", "2", "-o", "o.%.fa", "--clusters", "t.%.tsv", "in.fa"},
     AlsoTable("t.2.tsv") + BothName("o.1.fa"),
     {"o.1.fa", "o.2.fa", "t.1.tsv"},
     "ln -s o.1.fa t.2.tsv"},
    {"StatsIsAPartition",
     {"--partitions", "2", "-o", "o.%.fa", "--stats", "o.2.fa", "in.fa"},
     StatsAlsoOutput("o.2.fa") + BothName("o.2.fa"),
     {"o.1.fa", "o.2.fa"}},
    {"StatsIsTheTableThroughALink",
     {"--clusters", "t.tsv", "--stats", "s.json", "-o", "out.fa", "in.fa"},
     StatsAlsoOutput("s.json") + BothName("t.tsv"),
     {"out.fa", "t.tsv"},
     "ln -s t.tsv s.json"},
    {"StatsIsAnInput",
     {"--stats", "in.fa", "-o", "out.fa", "in.fa"},
     StatsAlsoInput("in.fa") + BothName("in.fa"),
     {"out.fa"}},
    {"StatsIsAKnownFile",
     {"--known", "k.fa", "--stats", "k.fa", "-o", "out.fa", "in.fa"},
     StatsAlsoInput("k.fa") + BothName("k.fa"),
     {"out.fa"}},
    // A device is not compared by what it is, but one name is one file.
    {"OneDeviceNamedTwice",
     {"--clusters", "/dev/null", "-o", "/dev/null", "in.fa"},
     AlsoTable("/dev/null") + "vemo: the same name given twice\n"},
    // An input list is read as an input is.
    {"OutputIsAnInputList",
     {"-o", "list.txt", "--inputs-from", "list.txt"},
     AlsoInput("list.txt") + BothName("list.txt"),
     {},
     "printf 'in.fa\\n' > list.txt"},
    {"TableIsAnInputList",
     {"-o", "out.fa", "--clusters", "t.tsv", "--inputs-from", "list.txt"},
     AlsoInput("t.tsv") + BothName("list.txt"),
     {"out.fa"},
     "printf 'in.fa\\n' > list.txt && ln -s list.txt t.tsv"},
    {"StatsIsAnInputList",
     {"-o", "out.fa", "--stats", "list.txt", "--inputs-from", "list.txt"},
     StatsAlsoInput("list.txt") + BothName("list.txt"),
     {"out.fa"},
     "printf 'in.fa\\n' > list.txt"},
};

// Names each test after its title, so a failure shows the case in words and one case can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Refusals, TableRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
