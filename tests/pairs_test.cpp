// Pairs of mates (--paired), run for real: each distinct pair written once,
// mate by mate, the checks that end a run, the options that see a pair's
// key, and many pairs held to a model of the pair rule written in Python.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Feeds mate files to the program and compares its exit status, messages and written bytes with
// expected text. A table of small cases drives one parameterised test, while the other tests build
// their own inputs and check tables, statistics, shards and large files through the same fixture.
// Expected results come from literals, from a Python script or from a second run of the program,
// and shell tools reshape outputs before some comparisons. The constants are built at startup from
// top to bottom, so the usage text and the sample records must stay above the table that copies
// them.
const std::string kUsage = "Usage: vemo -o filename -revcomp file1 [file2 [file3 ...]]\n";

// One run of the program and what it must leave behind. The inputs are named .fq even in the rows
// that hold FASTA text, so those rows also show that the name does not settle an input's format.
struct PairCase {
  const char* title;
  std::vector<std::string> flags;  // before -o
  std::string output;              // as given to -o
  std::vector<std::string> mates;  // m1.fq, m2.fq, m3.fq, ...
  int status;
  // A failing run can list files too: they hold the pairs written before the error. Where the list
  // is empty, only the status and the messages are checked.
  std::vector<std::pair<std::string, std::string>> files;  // each written file and its content
  // Empty unless a row sets it, so a row that leaves it out demands that the run prints nothing on
  // stderr.
  std::string err = {};
};
// GoogleTest finds this by argument-dependent lookup and prints the title for a failed case
// instead of the struct's raw bytes, so it must stay in the namespace of PairCase.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.title; }

// WithParamInterface is mixed in beside ProgramTest so that TEST_P and TEST_F can share this
// fixture. The TEST_F tests have no parameter and must not call GetParam.
class PairsTest : public ProgramTest, public testing::WithParamInterface<PairCase> {};

// Writes the row's mates, runs the program with the row's flags between --paired and -o, then
// checks the status, the messages and each listed file. The inputs go last, in the order of the
// row, because neighbours are taken as mates.
TEST_P(PairsTest, WritesEachDistinctPairOnce) {
  const PairCase& c = GetParam();
  std::vector<std::string> args = {"--paired"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.insert(args.end(), {"-o", c.output});
  for (size_t i = 0; i < c.mates.size(); ++i) {
    // Numbers start at 1, so mates[0] becomes m1.fq; the expected messages and tables quote these
    // names.
    std::string name = "m" + std::to_string(i + 1) + ".fq";
    Write(name, c.mates[i]);
    args.push_back(name);
  }
  std::vector<std::string> names;
  for (const auto& [name, content] : c.files) names.push_back(name);
  RunResult r = RunThreads(args, names);
  EXPECT_EQ(r.status, c.status);
  // A usage line names the program as it was run.
  std::string err = r.err;
  // Each search starts again from the front, so the loop ends only because the word put in does
  // not itself contain the binary's path.
  for (size_t at; (at = err.find(VEMO_BINARY)) != std::string::npos;) err.replace(at, std::strlen(VEMO_BINARY), "vemo");
  EXPECT_EQ(err, c.err);
  for (const auto& [name, content] : c.files) EXPECT_EQ(Read(name), content) << name;
}

// Two pairs share both sequences; a third shares mate 1's only.
const std::string kOne = "@a/1 x\nACGT\n+\nIIII\n@b/1\nACGT\n+\n####\n@c/1\nACGT\n+\nIIII\n";
// With mate 1's records, a and b both make the pair ACGT and GGTT, while c makes ACGT and GGTA.
// The qualities of b differ from those of a, so an output that kept the wrong one of the two would
// show it.
const std::string kTwo = "@a/2 y\nGGTT\n+\nJJJJ\n@b/2\nGGTT\n+\n$$$$\n@c/2\nGGTA\n+\nJJJJ\n";
// The header "a/1 x" is cut at the space but keeps its /1, and b is gone as a duplicate of a.
const std::string kKeptOne = "@a/1\nACGT\n+\nIIII\n@c/1\nACGT\n+\nIIII\n";
const std::string kKeptTwo = "@a/2\nGGTT\n+\nJJJJ\n@c/2\nGGTA\n+\nJJJJ\n";
const PairCase kPairCases[] = {
    {"BothMatesMakeTheKey", {}, "nr_R%.fq", {kOne, kTwo}, 0, {{"nr_R1.fq", kKeptOne}, {"nr_R2.fq", kKeptTwo}}},
    {"FastaOutputs",
     {},
     "nr_R%.fa",
     {kOne, kTwo},
     0,
     {{"nr_R1.fa", ">a/1\nACGT\n>c/1\nACGT\n"}, {"nr_R2.fa", ">a/2\nGGTT\n>c/2\nGGTA\n"}}},
    {"WholeHeaders",
     {"--full-header"},
     "%.fq",
     {kOne, kTwo},
     0,
     {{"1.fq", "@a/1 x\nACGT\n+\nIIII\n@c/1\nACGT\n+\nIIII\n"},
      {"2.fq", "@a/2 y\nGGTT\n+\nJJJJ\n@c/2\nGGTA\n+\nJJJJ\n"}}},
    {"MatesSwappedAreOneFragmentWithRevcomp",
     {"-revcomp"},
     "r%.fq",
     {"@p\nAACC\n+\nIIII\n@q\ngggt\n+\nIIII\n", "@p\nGGGT\n+\nJJJJ\n@q\naacc\n+\nJJJJ\n"},
     0,
     {{"r1.fq", "@p\nAACC\n+\nIIII\n"}, {"r2.fq", "@p\nGGGT\n+\nJJJJ\n"}}},
    {"WithoutRevcompSwappedMatesDiffer",
     {},
     "r%.fq",
     {"@p\nAACC\n+\nIIII\n@q\nGGGT\n+\nIIII\n", "@p\nGGGT\n+\nJJJJ\n@q\nAACC\n+\nJJJJ\n"},
     0,
     {{"r1.fq", "@p\nAACC\n+\nIIII\n@q\nGGGT\n+\nIIII\n"}, {"r2.fq", "@p\nGGGT\n+\nJJJJ\n@q\nAACC\n+\nJJJJ\n"}}},
    {"TwoPairsOfFiles",
     {},
     "o%.fq",
     {"@a\nAC\n+\nII\n", "@a\nGT\n+\nII\n", "@b\nAC\n+\nII\n@c\nAA\n+\nII\n", "@b\nGT\n+\nII\n@c\nAA\n+\nII\n"},
     0,
     {{"o1.fq", "@a\nAC\n+\nII\n@c\nAA\n+\nII\n"}, {"o2.fq", "@a\nGT\n+\nII\n@c\nAA\n+\nII\n"}}},
    {"NamesThatDiffer",
     {},
     "o%.fq",
     {"@a/1\nAC\n+\nII\n@b/1\nGG\n+\nII\n", "@a/2\nAC\n+\nII\n@b/3\r\nGG\n+\nII\n"},
     1,
     {{"o1.fq", "@a/1\nAC\n+\nII\n"}, {"o2.fq", "@a/2\nAC\n+\nII\n"}},
     "Vemo/FATAL error: the mates at line 5 of file >m1.fq< and line 5 of file >m2.fq< have different names\n"
     "vemo: the names 'b/1' and 'b/3' differ, once a trailing /1 and /2 are dropped\n"},
    {"MateTwoEndsFirst",
     {},
     "o%.fq",
     {"@a\nAC\n+\nII\n\n@b\nGG\n\n+\nII\n", "@a\nAC\n+\nII\n"},
     1,
     {{"o1.fq", "@a\nAC\n+\nII\n"}, {"o2.fq", "@a\nAC\n+\nII\n"}},
     "Vemo/FATAL error: file >m2.fq< ends before its mate >m1.fq<, whose record at line 6 has no mate\n"
     "vemo: every record of a mate's file needs one in the other, in order\n"},
    {"MateOneEndsFirst",
     {},
     "o%.fq",
     {"", "@a\nAC\n+\nII\n"},
     1,
     {{"o1.fq", ""}, {"o2.fq", ""}},
     "Vemo/FATAL error: file >m1.fq< ends before its mate >m2.fq<, whose record at line 1 has no mate\n"
     "vemo: every record of a mate's file needs one in the other, in order\n"},
    {"AMalformedMateIsReportedInItsFile",
     {},
     "o%.fq",
     {"@a\nAC\n+\nII\n@b\nGG\n+\nII\n", "@a\nAC\n+\nII\n@b\nGG\n+\nI I\n"},
     1,
     {{"o1.fq", "@a\nAC\n+\nII\n"}, {"o2.fq", "@a\nAC\n+\nII\n"}},
     "Vemo/FATAL error: malformed FASTQ in file >m2.fq< at line 8\n"
     "vemo: the quality line holds a byte outside ! to ~\n"},
    {"FastaMatesEveryHeaderARead",
     {},
     "o%.fa",
     {">a/1 x\nAC\nGT\n>b/1\n>c/1\nAC\nGT\n>\nTT\n", ">a/2\nGG\n>b/2\nA\n>c/2\nGG\n>\nTT\n"},
     0,
     {{"o1.fa", ">a/1\nACGT\n>b/1\n\n>\nTT\n"}, {"o2.fa", ">a/2\nGG\n>b/2\nA\n>\nTT\n"}}},
    {"FastaMatesOfOtherNames",
     {},
     "o%.fa",
     {">a\nAC\n\n>b\nGG\n", ">a\nAC\n>c\nGG\n"},
     1,
     {{"o1.fa", ">a\nAC\n"}, {"o2.fa", ">a\nAC\n"}},
     "Vemo/FATAL error: the mates at line 4 of file >m1.fq< and line 3 of file >m2.fq< have different names\n"
     "vemo: the names 'b' and 'c' differ, once a trailing /1 and /2 are dropped\n"},
    {"AFastaMateOfAFastqOutput",
     {},
     "o%.fq",
     {"@a\nAC\n+\nII\n", ">a\nAC\n"},
     1,
     {},
     "Vemo/FATAL error: file >m2.fq< is FASTA, so its records cannot be written to a FASTQ output\n"
     "vemo: its records have no qualities: a FASTQ output needs FASTQ inputs\n"},
    {"OddInputs",
     {},
     "o%.fq",
     {"@a\nAC\n+\nII\n"},
     1,
     {},
     "vemo: --paired takes the inputs as mates in order, an even number of them, not 1\n" + kUsage},
    {"NoMateMark",
     {},
     "o.fq",
     {kOne, kTwo},
     1,
     {},
     "vemo: with --paired, -o needs a '%' where the mate's number goes, not 'o.fq'\n" + kUsage},
    {"PartitionsNeedTwoMarks",
     {"--partitions", "2"},
     "o%.fq",
     {kOne, kTwo},
     1,
     {},
     "vemo: with --paired and --partitions, -o needs a '%' for the partition's number, then one for the mate's, not "
     "'o%.fq'\n" +
         kUsage},
    {"UniqueNamesGoBeforeTheMateMarks",
     {"--unique-names"},
     "o%.fq",
     {"@r/1\nAC\n+\nII\n@r/1\nGG\n+\nII\n@R\nTT\n+\nII\n", "@r/2\nAC\n+\nII\n@r/2\nGG\n+\nII\n@R\nTT\n+\nII\n"},
     0,
     {{"o1.fq", "@r/1\nAC\n+\nII\n@r_2/1\nGG\n+\nII\n@R_3\nTT\n+\nII\n"},
      {"o2.fq", "@r/2\nAC\n+\nII\n@r_2/2\nGG\n+\nII\n@R_3\nTT\n+\nII\n"}}},
};

// The title becomes part of the test's name, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, PairsTest, testing::ValuesIn(kPairCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The table has a line per pair, named by mate 1, its length both mates';
// known files are pairs too.
TEST_F(PairsTest, TableAndKnownPairs) {
  // This known pair has the sequences of pair c, though another name, so c must come out as known
  // while a is kept and b is a duplicate of a.
  Write("k1.fq", "@k\nACGT\n+\nIIII\n");
  Write("k2.fq", "@k\nGGTA\n+\nIIII\n");
  Write("m1.fq", kOne);
  Write("m2.fq", kTwo);
  // The two --known files are given in mate order, like the inputs. The table's name needs no '%',
  // since both mates share one table.
  RunResult r = RunThreads(
      {"--paired", "--known", "k1.fq", "--known", "k2.fq", "--clusters", "t.tsv", "-o", "o%.fq.gz", "m1.fq", "m2.fq"},
      {"t.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The key is the MD5 of mate 1's sequence, a newline and mate 2's, with no newline at the end.
  // The length is 4 + 4 = 8, so the joining newline is not counted. Taking 32 characters drops the
  // line end that the shell command prints.
  EXPECT_EQ(Read("t.tsv"),
            "file\tid\tlength\tkey\tstatus\n"
            "m1.fq\ta/1\t8\t" +
                Shell("printf 'ACGT\\nGGTT' | md5sum | cut -c1-32").out.substr(0, 32) +
                "\tkept\n"
                "m1.fq\tb/1\t8\t" +
                Shell("printf 'ACGT\\nGGTT' | md5sum | cut -c1-32").out.substr(0, 32) +
                "\tduplicate\n"
                "m1.fq\tc/1\t8\t" +
                Shell("printf 'ACGT\\nGGTA' | md5sum | cut -c1-32").out.substr(0, 32) + "\tknown\n");
  // Only a is left: b repeats it and c is known.
  EXPECT_EQ(ReadCompressed("o1.fq.gz", "gzip"), "@a/1\nACGT\n+\nIIII\n");
  EXPECT_EQ(ReadCompressed("o2.fq.gz", "gzip"), "@a/2\nGGTT\n+\nJJJJ\n");
}

// Many pairs over many batches, with duplicates of both kinds, held to a
// model of the pair rule in Python: the outputs, partitions and tables,
// with and without -revcomp, the same for every thread count.
TEST_F(PairsTest, ManyPairsAsTheModelWritesThem) {
  // Without -revcomp the model hashes both sequences as they stand; with it, it folds case and U
  // to T, then takes the smaller of the two mate orders, marking the strand '-' only if the
  // swapped order is strictly smaller. The partition is the key's first eight bytes, read
  // little-endian, modulo 2, plus 1, so the lowest bit of the first byte decides: a key starting
  // 0b (11) goes to partition 2. Half the pairs are swapped at random, and the fixed seed keeps
  // the script's choices repeatable.
  Write(
      "model.py",
      "import hashlib, random, sys\n"
      "random.seed(3)\n"
      "comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}\n"
      "def F(s): return s.upper().replace('U', 'T')\n"
      "def rc(s): return ''.join(comp.get(c, c) for c in reversed(F(s)))\n"
      "frags = [''.join(random.choice('ACGTacgu') for _ in range(random.randint(0, 40))) for _ in range(900)]\n"
      "pairs = []\n"
      "for i in range(6000):\n"
      "    a = random.choice(frags); b = random.choice(frags[:300])\n"
      "    pairs.append((a, b) if random.random() < 0.5 else (b, a))\n"
      "def fq(name, s, q): return '@%s\\n%s\\n+\\n%s\\n' % (name, s, q * len(s))\n"
      "with open('m1.fq', 'w') as one, open('m2.fq', 'w') as two:\n"
      "    for i, (a, b) in enumerate(pairs):\n"
      "        one.write(fq('p%d/1 d' % i, a, 'I')); two.write(fq('p%d/2' % i, b, '#'))\n"
      "for revcomp in (False, True):\n"
      "    seen = set(); outs = {1: ['', ''], 2: ['', '']}; tables = {1: '', 2: ''}\n"
      "    head = 'file\\tid\\tlength\\tkey\\tstatus' + ('\\tstrand' if revcomp else '') + '\\n'\n"
      "    for i, (a, b) in enumerate(pairs):\n"
      "        text, strand = a + '\\n' + b, '+'\n"
      "        if revcomp:\n"
      "            x, y = F(a) + '\\n' + F(b), F(b) + '\\n' + F(a)\n"
      "            text, strand = (y, '-') if y < x else (x, '+')\n"
      "        key = hashlib.md5(text.encode()).hexdigest()\n"
      "        part = int.from_bytes(bytes.fromhex(key)[:8], 'little') % 2 + 1\n"
      "        status = 'duplicate' if key in seen else 'kept'\n"
      "        if status == 'kept':\n"
      "            seen.add(key); outs[part][0] += fq('p%d/1' % i, a, 'I'); outs[part][1] += fq('p%d/2' % i, b, '#')\n"
      "        tables[part] += 'm1.fq\\tp%d/1\\t%d\\t%s\\t%s%s\\n' % (i, len(a) + len(b), key, status,\n"
      "                                                         '\\t' + strand if revcomp else '')\n"
      "    tag = 'rc' if revcomp else 'fw'\n"
      "    for part in (1, 2):\n"
      "        for mate in (1, 2):\n"
      "            open('want.%s.%d.R%d.fq' % (tag, part, mate), 'w').write(outs[part][mate - 1])\n"
      "        open('want.%s.%d.tsv' % (tag, part), 'w').write(head + tables[part])\n");
  // Tries the system's own interpreter if the first python3 on the path cannot run the script.
  RunResult model = Shell("python3 model.py || /usr/bin/python3 model.py");
  ASSERT_EQ(model.status, 0) << model.err;
  for (const char* tag : {"fw", "rc"}) {
    // In the output name the first '%' takes the partition and the second the mate, giving names
    // such as got.fw.1.R2.fq; the table's name has one '%', for the partition.
    std::vector<std::string> args = {"--paired",
                                     "--partitions",
                                     "2",
                                     "-o",
                                     std::string("got.") + tag + ".%.R%.fq",
                                     "--clusters",
                                     std::string("got.") + tag + ".%.tsv"};
    if (std::string(tag) == "rc") args.push_back("-revcomp");
    args.insert(args.end(), {"m1.fq", "m2.fq"});
    std::vector<std::string> files;
    for (const char* part : {"1", "2"}) {
      files.push_back(std::string("got.") + tag + "." + part + ".tsv");
      for (const char* mate : {"1", "2"}) files.push_back(std::string("got.") + tag + "." + part + ".R" + mate + ".fq");
    }
    RunResult r = RunThreads(args, files);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& file : files) {
      // Dropping the three letters of "got" leaves the suffix that the model's files share:
      // got.rc.2.tsv is held to want.rc.2.tsv.
      std::string want = "want" + file.substr(3);
      // Compared inside EXPECT_TRUE so that a mismatch prints the file names and not the whole
      // contents.
      EXPECT_TRUE(Read(file) == Read(want)) << file << " differs from " << want;
    }
    // Guards against a model that wrote next to nothing, which empty outputs would match.
    EXPECT_GT(Read(std::string("want.") + tag + ".1.R1.fq").size(), 1000u);
  }
}

// Each mate's file counts its own reads, each with its pair's fate; the
// totals count reads.
TEST_F(PairsTest, StatsCountEachMatesReads) {
  Write("m1.fq", kOne);
  Write("m2.fq", kTwo);
  ASSERT_EQ(Run({"--paired", "--stats", "s.json", "-o", "o%.fq", "m1.fq", "m2.fq"}).status, 0);
  // Three pairs, of which two are kept, make three records for each file but 6 and 4 in the
  // totals. Python reads the JSON, so the check does not depend on its layout or the order of its
  // keys.
  RunResult counts = Shell(
      "python3 -c \"import json; s = json.load(open('s.json')); "
      "print([(i['path'], i['records'], i['kept'], i['duplicate']) for i in s['inputs']], "
      "s['totals']['records'], s['totals']['kept'], s['options']['paired'])\"");
  EXPECT_EQ(counts.out, "[('m1.fq', 3, 2, 1), ('m2.fq', 3, 2, 1)] 6 4 True\n") << counts.err;
}

// Shards take pairs by their key: together they hold the whole run's pairs,
// each once, mate by mate.
TEST_F(PairsTest, ShardsTogetherHoldEveryPairOnce) {
  std::string ones, twos;
  for (int i = 0; i < 300; ++i) {
    // The first sequence repeats every 28 steps (7 lengths, 4 letters) and the second every 33 (11
    // lengths, 3 letters), so a pair would first recur after 924 steps and all 300 here are
    // distinct.
    std::string a(1 + i % 7, "ACGT"[i % 4]), b(1 + i % 11, "TGCA"[i % 3]);
    ones += "@p" + std::to_string(i) + "/1\n" + a + "\n+\n" + std::string(a.size(), 'I') + "\n";
    twos += "@p" + std::to_string(i) + "/2\n" + b + "\n+\n" + std::string(b.size(), 'I') + "\n";
  }
  Write("m1.fq", ones);
  Write("m2.fq", twos);
  ASSERT_EQ(Run({"--paired", "-o", "all%.fq", "m1.fq", "m2.fq"}).status, 0);
  for (const char* shard : {"1/2", "2/2"}) {
    std::string index(1, shard[0]);
    ASSERT_EQ(Run({"--paired", "--shard", shard, "-o", "s" + index + ".%.fq", "m1.fq", "m2.fq"}).status, 0);
  }
  // The inner pastes put each four-line record on one line and the outer one sets the mates side
  // by side; sorting then removes the order of writing. Process substitution needs bash, not a
  // plain sh.
  std::string whole = Shell("bash -c 'paste <(paste - - - - < all1.fq) <(paste - - - - < all2.fq) | sort'").out;
  // Mates are joined within each shard before the shards are put together, so a mate that landed
  // in the other shard or out of step would change a line. Sorting keeps repeats, so a pair held
  // by both shards would show as well.
  std::string shards = Shell(
                           "bash -c 'cat <(paste <(paste - - - - < s1.1.fq) <(paste - - - - < s1.2.fq)) "
                           "<(paste <(paste - - - - < s2.1.fq) <(paste - - - - < s2.2.fq)) | sort'")
                           .out;
  EXPECT_EQ(shards, whole);
  EXPECT_GT(std::count(whole.begin(), whole.end(), '\n'), 50);
  // Neither shard may be empty, or the union could match without any splitting.
  EXPECT_FALSE(Read("s1.1.fq").empty());
  EXPECT_FALSE(Read("s2.1.fq").empty());
}

// Large plain mates, read in stretches by helper threads, each mate's files
// by a reader thread of its own: the same pairs at every thread count.
TEST_F(PairsTest, LargeMatesReadInStepOnThreads) {
  std::string ones, twos;
  std::mt19937 random(9);
  for (int i = 0; i < 60000; ++i) {
    std::string a, b;
    // A remainder by 1 is always 0, so every third pair is sixty A's in both mates: 20,000 equal
    // pairs among 40,000 random ones.
    for (int k = 0; k < 60; ++k) a += "ACGT"[random() % (i % 3 == 0 ? 1 : 4)];
    for (int k = 0; k < 60; ++k) b += "ACGT"[random() % (i % 3 == 0 ? 1 : 4)];
    // The headers differ after the space, 1:N here and 2:N in the other file, yet the mates must
    // be accepted because their names, up to the space, agree.
    ones += "@r" + std::to_string(i) + " 1:N\n" + a + "\n+\n" + std::string(a.size(), 'F') + "\n";
    twos += "@r" + std::to_string(i) + " 2:N\n" + b + "\n+\n" + std::string(b.size(), ':') + "\n";
  }
  Write("m1.fq", ones);
  Write("m2.fq", twos);
  RunResult r = RunThreads({"--paired", "-o", "o%.fq", "m1.fq", "m2.fq"}, {"o1.fq", "o2.fq"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 40,000 random pairs and one copy of the repeated pair are kept, at four lines a record.
  // Reading from standard input makes wc print the number without a file name.
  EXPECT_EQ(Shell("wc -l < o1.fq").out, std::to_string(4 * 40001) + "\n");
}

}  // namespace
