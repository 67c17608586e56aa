// The command line, run for real: option forms, diagnostics, exit statuses.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

const std::string kProgram = VEMO_BINARY;
const std::string kUsage = "Usage: " + kProgram + " -o filename -revcomp file1 [file2 [file3 ...]]\n";

// in1.fa and in2.fa share one sequence; with the reverse-complement flag
// in2.fa's GGTT is also a duplicate of in1.fa's AACC.
const char* kIn1 = ">a\nAACC\n>b\nACGT\n";
const char* kIn2 = ">c\nACGT\n>d\nGGTT\n";
const char* kBoth = ">a\nAACC\n>b\nACGT\n>d\nGGTT\n";
const char* kBothRevcomp = ">a\nAACC\n>b\nACGT\n";

struct OptionCase {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  std::string err;          // exact standard error
  std::string output = {};  // file expected to hold `content`, if any
  std::string content = {};
  std::vector<std::string> absent = {};  // files that must not exist afterwards
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.title; }

class OptionTest : public ProgramTest, public testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, ParsesAsDocumented) {
  const OptionCase& c = GetParam();
  Write("in1.fa", kIn1);
  Write("in2.fa", kIn2);
  Write("-x.fa", ">x\nTTTT\n");
  Write("-", ">dash\nGGGG\n");
  RunResult r = Run(c.args, c.env);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  if (!c.output.empty()) {
    EXPECT_EQ(Read(c.output), c.content) << c.output;
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(Exists(name)) << name;
}

std::string Diagnostic(const std::string& text) { return kProgram + ": " + text + "\n" + kUsage; }
std::string BadThreads(const std::string& value) {
  return Diagnostic("--threads takes a whole number from 1 to 256, not '" + value + "'");
}
const std::string kNoOutput = Diagnostic("no output file: give one with -o FILE");

const OptionCase kOptionCases[] = {
    {"NoArgumentAtAll", {}, {}, 1, kUsage},
    {"UnknownOptionCreatesNothing",
     {"-o", "out.fa", "-x", "in1.fa"},
     {},
     1,
     Diagnostic("unrecognized option '-x'"),
     "",
     "",
     {"out.fa"}},
    {"UnknownLongOption",
     {"-o", "out.fa", "--xyz", "in1.fa"},
     {},
     1,
     Diagnostic("unrecognized option '--xyz'"),
     "",
     "",
     {"out.fa"}},
    {"OutputWithoutArgument", {"in1.fa", "-o"}, {}, 1, Diagnostic("option requires an argument -- 'o'")},
    {"LongOutputWithoutArgument", {"in1.fa", "--output"}, {}, 1, Diagnostic("option '--output' requires an argument")},
    {"RevcompTakesNoArgument",
     {"--revcomp=1", "-o", "out.fa", "in1.fa"},
     {},
     1,
     Diagnostic("option '--revcomp' doesn't allow an argument"),
     "",
     "",
     {"out.fa"}},
    {"HelpTakesNoArgument", {"-help=3"}, {}, 1, Diagnostic("option '-help' doesn't allow an argument")},
    {"NoOutputIsAUsageError", {"in1.fa", "in2.fa"}, {}, 1, kNoOutput},
    {"LastOutputWins", {"-o", "a.fa", "-o", "b.fa", "in1.fa", "in2.fa"}, {}, 0, "", "b.fa", kBoth, {"a.fa"}},
    {"PathsBeforeAndBetweenOptions", {"in1.fa", "-o", "out.fa", "in2.fa"}, {}, 0, "", "out.fa", kBoth},
    {"OutputAttachedWithEquals", {"--output=nr.fa", "in1.fa", "in2.fa"}, {}, 0, "", "nr.fa", kBoth},
    {"ShortOutputWithEquals", {"-o=nr.fa", "in1.fa", "in2.fa"}, {}, 0, "", "nr.fa", kBoth},
    {"ShortOutputGlued", {"-onr.fa", "in1.fa", "in2.fa"}, {}, 0, "", "nr.fa", kBoth},
    {"OutputPrefix", {"-outp", "nr.fa", "in1.fa", "in2.fa"}, {}, 0, "", "nr.fa", kBoth},
    {"OutputTakesAWordWithADash", {"-o", "-r", "in1.fa", "in2.fa"}, {}, 0, "", "-r", kBoth},
    {"ShortRevcomp", {"-r", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBothRevcomp},
    {"RevcompPrefix", {"-rev", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBothRevcomp},
    {"RevcompOneDash", {"-revcomp", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBothRevcomp},
    {"RevcompTwoDashes", {"--revcomp", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBothRevcomp},
    {"ClusterOfShortLetters", {"-ro", "nr.fa", "in1.fa", "in2.fa"}, {}, 0, "", "nr.fa", kBothRevcomp},
    // The C library no longer reads "out" inside a cluster as a long name.
    {"ClusterWithLongNameInside", {"-rout", "in1.fa", "in2.fa"}, {}, 0, "", "ut", kBothRevcomp},
    {"DoubleDashEndsOptions", {"-o", "out.fa", "--", "-x.fa"}, {}, 0, "", "out.fa", ">x\nTTTT\n"},
    {"LoneDashIsAFile", {"-o", "out.fa", "-"}, {}, 0, "", "out.fa", ">dash\nGGGG\n"},
    {"NoInputGivesAnEmptyOutput", {"-o", "out.fa"}, {}, 0, "", "out.fa", ""},
    {"SameInputTwice", {"-o", "out.fa", "in1.fa", "in1.fa"}, {}, 0, "", "out.fa", kIn1},
    {"Threads", {"--threads", "3", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBoth},
    {"ThreadsAttached", {"--threads=256", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBoth},
    {"ThreadsOneDashPrefix", {"-thr", "1", "-o", "out.fa", "in1.fa", "in2.fa"}, {}, 0, "", "out.fa", kBoth},
    {"ThreadsZero", {"--threads", "0", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("0"), "", "", {"out.fa"}},
    {"ThreadsTooMany", {"--threads=257", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("257"), "", "", {"out.fa"}},
    {"ThreadsNotANumber",
     {"--threads", "four", "-o", "out.fa", "in1.fa"},
     {},
     1,
     BadThreads("four"),
     "",
     "",
     {"out.fa"}},
    {"ThreadsWithTrailingText", {"--threads", "4x", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("4x")},
    {"ThreadsSigned", {"--threads", "+4", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("+4")},
    {"ThreadsNegative", {"--threads", "-1", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("-1")},
    {"ThreadsEmpty", {"--threads=", "-o", "out.fa", "in1.fa"}, {}, 1, BadThreads("")},
    {"ThreadsWithoutArgument",
     {"-o", "out.fa", "--threads"},
     {},
     1,
     Diagnostic("option '--threads' requires an argument")},
    {"StrictOrderMakesLaterWordsInputs",
     {"-o", "out.fa", "in1.fa", "-r"},
     {"POSIXLY_CORRECT="},
     1,
     "GetStreamIn/FATAL error: unable to read file >-r<\n"},
    {"StrictOrderStopsBeforeTheOutput",
     {"in1.fa", "-o", "out.fa"},
     {"POSIXLY_CORRECT=1"},
     1,
     kNoOutput,
     "",
     "",
     {"out.fa"}},
};

INSTANTIATE_TEST_SUITE_P(Forms, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.title); });

class HelpTest : public ProgramTest, public testing::WithParamInterface<std::vector<std::string>> {};

// Help is the usage line, then one line per option: every option the
// program takes, in the order of its table.
TEST_P(HelpTest, ListsEveryOptionAfterTheUsageLine) {
  RunResult r = Run(GetParam());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists("out.fa"));
  ASSERT_EQ(r.err.substr(0, kUsage.size()), kUsage);
  std::vector<std::string> lines;
  for (size_t at = kUsage.size(); at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    lines.push_back(r.err.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> names = OptionNames();
  ASSERT_EQ(lines.size(), names.size()) << r.err;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_NE(lines[i].find("--" + names[i]), std::string::npos) << lines[i];
    EXPECT_LE(lines[i].size(), 120u) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, HelpTest,
                         testing::Values(std::vector<std::string>{"-h", "-o", "out.fa", "in1.fa"},
                                         std::vector<std::string>{"--help"}, std::vector<std::string>{"-he"}));

}  // namespace
