// The merge in memory against a model of its rules that shares no code with
// it: FASTA and FASTQ inputs, well formed or not, with known files, shards,
// partitions, cluster tables and unique names, cut into pieces of every size,
// on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "model/engine_run.h"
#include "model/merge_model.h"

using namespace std::string_literals;

namespace {

using Random = std::mt19937;

size_t Below(Random& random, size_t n) { return random() % n; }
bool OneIn(Random& random, size_t n) { return Below(random, n) == 0; }
template <typename T>
const T& Pick(Random& random, const std::vector<T>& from) {
  return from[Below(random, from.size())];
}

// Short texts over a few letters, so that repeats and reverse complements
// come often, in both cases and with the letters that fold or complement
// unusually; now and then a long one, which pieces cut.
std::string RandomText(Random& random) {
  static const std::string kLetters = "ACGTACGTacgtUuNnRYkmBVdhSWx-*. ";
  std::string text;
  size_t length = OneIn(random, 20) ? 50 + Below(random, 200) : Below(random, 5);
  for (size_t i = 0; i < length; ++i) text += kLetters[Below(random, OneIn(random, 3) ? kLetters.size() : 8)];
  return text;
}

// Names that repeat, in one case or another, that end as a suffix would,
// and that need escapes.
const std::vector<std::string> kNames = {"a", "a", "A", "a_2", "b", "B_2", "b_2_2", "x\\y", "\"q"};
const std::vector<std::string> kBlanks = {"", "", " ", "\t", " \v"};
const std::vector<std::string> kEnds = {"\n", "\n", "\n", "\r\n", "\r\r\n"};

// Cuts `text` into one to three lines, each with a line end of kEnds.
std::string AsLines(Random& random, const std::string& text) {
  std::string lines;
  size_t cuts[] = {Below(random, text.size() + 1), Below(random, text.size() + 1)};
  if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  size_t start = 0;
  for (size_t end : {cuts[0], cuts[1], text.size()}) {
    if (end == start && end != text.size()) continue;
    lines += text.substr(start, end - start) + Pick(random, kEnds);
    start = end;
  }
  return lines;
}

// What may come before an input's first header: mostly blank lines (some
// blank up to a NUL), at times a line that refuses the input.
std::string RandomLead(Random& random) {
  static const std::vector<std::string> kBlank = {"\n", "\r\n", "\r\r\n", "\0x\n"s, "\r\0>\n"s};
  static const std::vector<std::string> kRefused = {"ACGT\n", "\r>a\n", " >a\n", "x\0>\n"s, ";\n"};
  std::string lead;
  for (size_t i = 0, n = OneIn(random, 2) ? 0 : Below(random, 3); i < n; ++i) lead += Pick(random, kBlank);
  if (OneIn(random, 20)) lead += Pick(random, kRefused);
  return lead;
}

// Headers with and without a word or a description, sequence lines, and
// the odd bytes a line may hold: NUL, lone carriage returns, '>' inside.
// Most start with a header, after a lead; some not at all.
std::string RandomFasta(Random& random) {
  static const std::vector<std::string> kOdd = {"\0"s, "\r", ";", ">", " ", "\0>z\n"s, "\n"};
  std::string input = OneIn(random, 20) ? ""s
                                        : RandomLead(random) + ">" + Pick(random, kBlanks) +
                                              (OneIn(random, 4) ? "" : Pick(random, kNames)) + Pick(random, kEnds);
  for (size_t i = 0, n = Below(random, 12); i < n; ++i) {
    switch (Below(random, 4)) {
      case 0:
        input += ">" + Pick(random, kBlanks) + Pick(random, kNames) + (OneIn(random, 2) ? " d  e" : "") +
                 Pick(random, kEnds);
        break;
      case 1:
        input += ">" + Pick(random, kBlanks) + Pick(random, kEnds);
        break;
      case 2:
        input += AsLines(random, RandomText(random));
        break;
      default:
        input += Pick(random, kOdd);
    }
  }
  if (OneIn(random, 3) && !input.empty() && input.back() == '\n') input.pop_back();
  return input;
}

// Well-formed records (qualities that start with '@' or '+', blank lines
// between them, a last line without its newline), then at times one fault:
// a byte dropped, a byte added, or the end cut off.
std::string RandomFastq(Random& random) {
  static const std::string kQualities = "I@+#5";
  static const std::vector<std::string> kBetween = {"", "", "", "\n", "\r\n", "\n\n"};
  static const std::vector<std::string> kReads = {"r", "a", "s\\1"};
  std::string input = RandomLead(random);
  for (size_t i = 0, n = 1 + Below(random, 5); i < n; ++i) {
    std::string text = RandomText(random);
    for (char& c : text) c = c == ' ' ? 'A' : c;  // a sequence line never starts with '@' or '+' here
    std::string quality;
    for (size_t k = 0; k < text.size(); ++k) quality += kQualities[Below(random, kQualities.size())];
    std::string header = Pick(random, kBlanks) + Pick(random, kReads) + (OneIn(random, 2) ? " d" : "");
    input += "@" + header + Pick(random, kEnds);
    input += text.empty() ? ""s : AsLines(random, text);
    // The "+" line alone, with the header's text, or at times with another.
    input += (OneIn(random, 2) ? "+" : OneIn(random, 10) ? "+r" : "+" + header) + Pick(random, kEnds);
    input += quality.empty() ? ""s : AsLines(random, quality);
    input += Pick(random, kBetween);
  }
  if (OneIn(random, 3)) input.pop_back();
  if (OneIn(random, 3)) {
    size_t at = Below(random, input.size());
    switch (Below(random, 3)) {
      case 0:
        input.erase(at, 1);
        break;
      case 1:
        input.insert(at, 1, "@+\n\r\0 A\t\x7f"s[Below(random, 9)]);
        break;
      default:
        input.resize(at);
    }
  }
  return input;
}

// The two mates' files of random pairs: one record each a pair, the same
// names but for their /1 and /2 (now and then another), random texts, and at
// times one file a record short, or one with the faults of RandomFastq.
std::pair<std::string, std::string> RandomPair(Random& random) {
  static const std::string kQualities = "I@+#5";
  static const std::vector<std::string> kBases = {"r", "a", "A", "a_2", "s\\1", ""};
  std::string files[2] = {RandomLead(random), RandomLead(random)};
  bool fasta = OneIn(random, 4);  // FASTA mates: every header a read
  for (size_t i = 0, n = Below(random, 6); i < n; ++i) {
    std::string base = Pick(random, kBases);
    bool marked = OneIn(random, 2);
    for (size_t m = 0; m < 2; ++m) {
      std::string name = base + (marked ? "/" + std::to_string(m + 1) : "");
      if (name.empty() || OneIn(random, 30)) name += "z" + std::to_string(m);
      std::string text = RandomText(random);
      for (char& c : text) c = c == ' ' ? 'A' : c;
      if (OneIn(random, 3)) text = "AC";  // pairs that repeat
      std::string quality;
      for (size_t k = 0; k < text.size(); ++k) quality += kQualities[Below(random, kQualities.size())];
      std::string header = name + (OneIn(random, 3) ? " d" : "");
      if (fasta) {
        files[m] += ">" + Pick(random, kBlanks) + header + Pick(random, kEnds) +
                    (text.empty() ? (OneIn(random, 2) ? ""s : "\n"s) : AsLines(random, text));
        continue;
      }
      files[m] += "@" + header + Pick(random, kEnds) + (text.empty() ? ""s : AsLines(random, text)) +
                  (OneIn(random, 2) ? "+" : "+" + header) + Pick(random, kEnds) +
                  (quality.empty() ? ""s : AsLines(random, quality));
    }
  }
  if (OneIn(random, 8)) {  // one file a record short, or with a fault
    std::string& file = files[Below(random, 2)];
    size_t at = file.empty() ? 0 : Below(random, file.size());
    switch (Below(random, 3)) {
      case 0:
        file.erase(at, 1);
        break;
      case 1:
        file.insert(at, 1, "@+\n\r\0 A\t\x7f"s[Below(random, 9)]);
        break;
      default:
        file.resize(at);
    }
  }
  return {files[0], files[1]};
}

// Every option.
ModelRun RandomRun(Random& random, const std::vector<std::string>& inputs) {
  ModelRun run;
  run.revcomp = OneIn(random, 2);
  run.table = OneIn(random, 2);
  run.unique_names = OneIn(random, 3);
  run.full_header = OneIn(random, 4);
  run.known = OneIn(random, 4) ? Below(random, inputs.size()) : 0;
  if (OneIn(random, 4)) {
    run.shard_count = 1 + static_cast<uint32_t>(Below(random, 4));
    run.shard_index = 1 + static_cast<uint32_t>(Below(random, run.shard_count));
  } else if (OneIn(random, 3)) {
    run.partitions = 1 + static_cast<uint32_t>(Below(random, 4));
  }
  return run;
}

std::string Describe(const std::vector<std::string>& inputs, const ModelRun& run) {
  std::string text = "revcomp " + std::to_string(run.revcomp) + ", table " + std::to_string(run.table) + ", unique " +
                     std::to_string(run.unique_names) + ", full " + std::to_string(run.full_header) + ", known " +
                     std::to_string(run.known) + ", shard " + std::to_string(run.shard_index) + "/" +
                     std::to_string(run.shard_count) + ", partitions " + std::to_string(run.partitions) +
                     ", fastq output " + std::to_string(run.fastq_output) + ", paired " + std::to_string(run.paired);
  for (const std::string& input : inputs) text += "\n---\n" + input;
  return text;
}

void ExpectSame(const ModelResult& engine, const ModelResult& model) {
  EXPECT_EQ(engine.failure, model.failure);
  EXPECT_EQ(engine.outputs, model.outputs);
  EXPECT_EQ(engine.tables, model.tables);
}

// The README's rules on inputs small enough to work out by hand (the keys
// are MD5 digests from elsewhere), held against the model and the engine.
struct ReadmeCase {
  const char* title;
  std::vector<std::string> inputs;
  ModelRun run;
  std::vector<std::string> outputs;
  std::vector<std::string> tables = {};
  std::string failure = "";
};
void PrintTo(const ReadmeCase& c, std::ostream* os) { *os << c.title; }

class ReadmeTest : public testing::TestWithParam<ReadmeCase> {};

TEST_P(ReadmeTest, ModelAndEngineWriteWhatTheReadmeSays) {
  const ReadmeCase& c = GetParam();
  std::vector<std::string> labels;
  for (size_t i = 0; i < c.inputs.size(); ++i) labels.push_back(i == 0 ? "in\\1\t" : "in" + std::to_string(i + 1));
  ModelResult model = ModelMerge(c.inputs, labels, c.run);
  EXPECT_EQ(model.outputs, c.outputs);
  EXPECT_EQ(model.tables, c.tables);
  EXPECT_EQ(model.failure, c.failure);
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EngineSetup setup;
    setup.threads = threads;
    setup.batch_bytes = 5;
    EngineResult engine = RunEngine(c.inputs, labels, c.run, setup);
    EXPECT_TRUE(engine.closed);
    ExpectSame(engine.written, model);
  }
}

const std::string kHead = "file\tid\tlength\tkey\tstatus\n";
const std::string kStrandHead = "file\tid\tlength\tkey\tstatus\tstrand\n";
const std::string kAA = "3b98e2dffc6cb06a89dcb0d5c60a0206", kAACC = "24b6ef01e177ac75af0417a82a046806",
                  kAC = "4144e097d2fa7a491cec2a7a4322f2bc", kACGT = "f1f8f4bf413b16ad135722aa4591043e",
                  kCC = "aa53ca0b650dfd85c4f59fa156f7a2cc", kEmpty = "d41d8cd98f00b204e9800998ecf8427e",
                  kGG = "86d8d92aba9ecf9bbf89f69cb3e49588", kGT = "cd6a9bd2a175104eed40f0d33a8b4020",
                  kTT = "df1f3edb9115acb0a1e04209b7a9937b";
// The first input's label, escaped.
const std::string kIn = "in\\\\1\\t";

std::string Fastq(const std::string& line) { return "Vemo/FATAL error: malformed FASTQ in file >" + line + "\n"; }

const ReadmeCase kReadmeCases[] = {
    {"LinesJoinAndCaseCounts", {">a b\r\nAC\nG\0x\nT\r\r\n>c\nacgt\n>d\n>e\n\n"s}, {}, {">a\nACGT\n>c\nacgt\n>e\n\n"}},
    {"NamesCarryOverAndHeadersWithoutAWordKeepThem",
     {">a\nAC\n", "\n\r\n>\t\nGT\n>\nCC\n> b\n>c\r\nGG"},
     {},
     {">a\nAC\n>a\nGT\n>a\nCC\n>c\nGG\n"}},
    {"BlankLinesBeforeTheFirstHeaderAndEmptyInputs",
     {"\r\n\0LOCUS\n\n>a\nAC\n"s, "", "\n\r\r\n\0x"s, "\n@r\nGT\n+\nII\n"},
     {},
     {">a\nAC\n>r\nGT\n"}},
    {"TextBeforeTheFirstHeaderRefusesTheInput",
     {">a\nAC\n", "\n\r\nLOCUS X\nORIGIN\n>b\nGT\n"},
     {},
     {">a\nAC\n"},
     {},
     "Vemo/FATAL error: file >in2< does not start with a FASTA or FASTQ header (line 3)\n"},
    {"WholeHeaders",
     {">  b\tmore\r\nCC\n>\nGG\n>c\r\r\nTT\n"},
     {.full_header = true},
     {">  b\tmore\nCC\n>  b\tmore\nGG\n>c\nTT\n"}},
    {"ReverseComplementsInAnyCase",
     {">1\naacc\n>2\nggtt\n>3\nGGTT\n>4\nacgu\n>5\nACGT\n>6\nryKMbvdhswn\n>7\nNWSDHBVKMRY\n>8\nx-a\n>9\nt-x\n>10\nX-"
      "a\n"},
     {.revcomp = true},
     {">1\naacc\n>4\nacgu\n>6\nryKMbvdhswn\n>8\nx-a\n>10\nX-a\n"}},
    {"TableOfKeysAndStrands",
     {">x\\y d\naacc\n>z\nGGTT\n>e\n\n"},
     {.revcomp = true, .table = true},
     {">x\\y\naacc\n>e\n\n"},
     {kStrandHead + kIn + "\tx\\\\y\t4\t" + kAACC + "\tkept\t+\n" + kIn + "\tz\t4\t" + kAACC + "\tduplicate\t-\n" +
      kIn + "\te\t0\t" + kEmpty + "\tkept\t+\n"}},
    {"FastqReadAsFasta",
     {"@r d\nAC\nGT\n+r d\n@+\nII\n\r\n\n@s\nACGT\n+\nIIII", ">\nCC\n"},
     {},
     {">r\nACGT\n>s\nCC\n"}},
    {"FastqWholeHeaders", {"@r one\r\nAC\n+\nII\n", ">\nGG\n"}, {.full_header = true}, {">r one\nAC\n>r one\nGG\n"}},
    {"FastqPlusLineOfAnotherRecord",
     {"@a\nA\n+a\nI\n@b\nC\n+a\nI\n"},
     {},
     {">a\nA\n"},
     {},
     Fastq("in\\1\t< at line 7")},
    {"FastqQualityByteOutOfRange", {"@a\nAC\n+\nI I\n"}, {}, {""}, {}, Fastq("in\\1\t< at line 4")},
    {"FastqBlankInASequence", {"@a\nA C\n+\nIII\n"}, {}, {""}, {}, Fastq("in\\1\t< at line 2")},
    {"FastqQualitiesLongerThanTheSequence",
     {"@a\nA\n+\nI\n@b\nAC\n+\nI\n@c\nG\n+\nI\n"},
     {},
     {">a\nA\n"},
     {},
     Fastq("in\\1\t< at line 9")},
    {"FastqCutShort", {">f\nGG\n", "@r\nAC\n+\nI"}, {}, {">f\nGG\n"}, {}, Fastq("in2< at line 1")},
    {"FastqWithoutItsPlusLine", {"@r\nAC\n@s\n"}, {}, {""}, {}, Fastq("in\\1\t< at line 3")},
    {"FastqWithANul", {"@r\nA\n+\nI\n@s\0\n"s}, {}, {">r\nA\n"}, {}, Fastq("in\\1\t< at line 5")},
    {"KnownKeysCountAsWrittenAndTheirNamesAreNotUsed",
     {">k\nAC\n", ">\nCC\n>a\nAC\n>b\nGT\n>c\nGT\n"},
     {.table = true, .known = 1},
     {">\nCC\n>b\nGT\n"},
     {kHead + "in2\t\t2\t" + kCC + "\tkept\n" + "in2\ta\t2\t" + kAC + "\tknown\n" + "in2\tb\t2\t" + kGT + "\tkept\n" +
      "in2\tc\t2\t" + kGT + "\tduplicate\n"}},
    {"ShardsByTheKeysFirstEightBytes",
     {">1\nACGT\n>2\nAACC\n>3\nAC\n>4\nCC\n>5\nA\n"},
     {.table = true, .shard_index = 2, .shard_count = 4},
     {">1\nACGT\n>3\nAC\n"},
     {kHead + kIn + "\t1\t4\t" + kACGT + "\tkept\n" + kIn + "\t3\t2\t" + kAC + "\tkept\n"}},
    {"PartitionsHoldWhatTheShardsWould",
     {">1\nACGT\n>2\nAACC\n>3\nAC\n>4\nCC\n>5\nA\n", ">6\nCC\n"},
     {.table = true, .partitions = 3},
     {">4\nCC\n", ">1\nACGT\n", ">2\nAACC\n>3\nAC\n>5\nA\n"},
     {kHead + kIn + "\t4\t2\t" + kCC + "\tkept\n" + "in2\t6\t2\t" + kCC + "\tduplicate\n",
      kHead + kIn + "\t1\t4\t" + kACGT + "\tkept\n",
      kHead + kIn + "\t2\t4\t" + kAACC + "\tkept\n" + kIn + "\t3\t2\t" + kAC + "\tkept\n" + kIn +
          "\t5\t1\t7fc56270e7a70fa81a5935b72eacbe29\tkept\n"}},
    {"PartitionsTakeANameFromTheFileBefore", {">a\nCC\n", ">\nGT\n"}, {.partitions = 2}, {">a\nCC\n", ">a\nGT\n"}},
    {"PartitionsRefuseAFirstRecordWithoutAName",
     {">k\nGG\n", ">\nAC\n>a\nGT\n"},
     {.partitions = 2, .known = 1},
     {"", ""},
     {},
     "Vemo/FATAL error: the first record of file >in2< has no name of its own, so with --partitions its name would "
     "depend on the files before it\n"},
    {"UniqueNamesTakeTheFirstFreeSuffixInAnyCase",
     {">a\nAA\n>a\nCC\n>a_2\nGG\n>a\nAA\n>a\nTT\n>A\nAC\n"},
     {.unique_names = true, .table = true},
     {">a\nAA\n>a_2\nCC\n>a_2_2\nGG\n>a_3\nTT\n>A_4\nAC\n"},
     {kHead + kIn + "\ta\t2\t" + kAA + "\tkept\n" + kIn + "\ta_2\t2\t" + kCC + "\tkept\n" + kIn + "\ta_2_2\t2\t" + kGG +
      "\tkept\n" + kIn + "\ta\t2\t" + kAA + "\tduplicate\n" + kIn + "\ta_3\t2\t" + kTT + "\tkept\n" + kIn +
      "\tA_4\t2\t" + kAC + "\tkept\n"}},
    {"UniqueNamesCountTheKnownFilesNames",
     {">k\nGG\n>B\nTT\n", ">K\nAC\n>b\nCC\n>k_2\nGT\n"},
     {.unique_names = true, .known = 1},
     {">K_2\nAC\n>b_2\nCC\n>k_2_2\nGT\n"}},
    {"FastqOutputKeepsEachFirstRecordsQuality",
     {"@a x\nAC\n+\nI#\n@b\nAC\n+\n##\n", "@c\nG\nG\n+\n@\n+\n"},
     {.full_header = true, .fastq_output = true},
     {"@a x\nAC\n+\nI#\n@c\nGG\n+\n@+\n"}},
    {"FastqOutputRefusesAFastaInputBeforeItsRecords",
     {"@a\nAC\n+\nII\n", ">b\nGG\n"},
     {.fastq_output = true},
     {"@a\nAC\n+\nII\n"},
     {},
     "Vemo/FATAL error: file >in2< is FASTA, so its records cannot be written to a FASTQ output\n"},
    {"FastqOutputTakesKnownFastaFiles",
     {">k\nAC\n", "@a\nAC\n+\nII\n@b\nGG\n+\nII\n"},
     {.known = 1, .fastq_output = true},
     {"@b\nGG\n+\nII\n"}},
    {"UniqueNamesWithinEachPartition",
     {">a\nA\n>a\nCC\n"},
     {.unique_names = true, .partitions = 2},
     {">a\nCC\n", ">a\nA\n"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, ReadmeTest, testing::ValuesIn(kReadmeCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(MergeModelTest, MatchesTheModelHoweverItIsCut) {
  const std::vector<std::string> kLabels = {"a.fa", "b\tc.fq", "d\\e", "f\ng\r"};
  Random random(11);
  int paired_clean = 0, paired_failed = 0;  // rounds of pairs that wrote some
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> inputs(1 + Below(random, 4));
    std::vector<std::string> labels;
    // A FASTQ output mostly from FASTQ inputs, which it needs.
    bool fastq_output = OneIn(random, 3);
    bool paired = OneIn(random, 4);
    if (paired) inputs.resize(inputs.size() <= 2 ? 2 : 4);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (paired) {
        if (i % 2 == 0) std::tie(inputs[i], inputs[i + 1]) = RandomPair(random);
        if (OneIn(random, 40)) inputs[i] = RandomFasta(random);
      } else {
        bool fastq = fastq_output ? !OneIn(random, 8) : OneIn(random, 2);
        inputs[i] = fastq ? RandomFastq(random) : RandomFasta(random);
      }
      labels.push_back(kLabels[labels.size()]);
    }
    ModelRun run = RandomRun(random, inputs);
    run.fastq_output = fastq_output;
    run.paired = paired;
    if (paired) run.known -= run.known % 2;
    ModelResult expected = ModelMerge(inputs, labels, run);
    if (paired) {
      bool wrote = std::any_of(expected.outputs.begin(), expected.outputs.end(),
                               [](const std::string& output) { return !output.empty(); });
      (expected.failure.empty() ? paired_clean : paired_failed) += wrote ? 1 : 0;
    }
    // Blocks read behind no room, a few bytes, or the usual room: the end
    // of a piece is moved in front of the next block, or that block copied.
    EngineSetup setup;
    setup.front_room = std::vector<size_t>{0, 4, MergeOptions().front_room}[round % 3];
    for (int threads : {1, 3, 7}) {
      for (size_t batch_bytes : {size_t{1}, size_t{13}, size_t{1} << 20}) {
        setup.threads = threads;
        // Reads of a few bytes each on one thread, and at times on
        // several, where each makes a block the reading thread hands on.
        setup.chopped = threads == 1 || round % 4 == 0;
        // And every other round the inputs after the first read ahead.
        setup.read_ahead = round % 2 == 1;
        setup.batch_bytes = batch_bytes;
        setup.seed = static_cast<unsigned>(random());
        SCOPED_TRACE("round " + std::to_string(round) + ", threads " + std::to_string(threads) +
                     (setup.read_ahead ? ", read ahead" : "") + ", batches of " + std::to_string(batch_bytes) +
                     ", room " + std::to_string(setup.front_room) + ", " + Describe(inputs, run));
        EngineResult engine = RunEngine(inputs, labels, run, setup);
        ASSERT_TRUE(engine.closed);
        ASSERT_TRUE(engine.opened_in_order);
        ExpectSame(engine.written, expected);
        if (HasFailure()) return;
      }
    }
  }
  // Pairs were written, by runs that succeeded and by runs that failed.
  EXPECT_GT(paired_clean, 60);
  EXPECT_GT(paired_failed, 30);
}

}  // namespace
