// The command line, run for real: option forms, diagnostics, exit statuses.
#include <string>
#include <vector>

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
    {"ShortHelpIsAUsageError", {"-h", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage, "", "", {"out.fa"}},
    {"LongHelp", {"--help"}, {}, 1, kUsage},
    {"HelpPrefix", {"-he"}, {}, 1, kUsage},
    {"NoOutputIsAUsageError", {"in1.fa", "in2.fa"}, {}, 1, kUsage},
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
    {"ThreadsZero", {"--threads", "0", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage, "", "", {"out.fa"}},
    {"ThreadsTooMany", {"--threads=257", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage, "", "", {"out.fa"}},
    {"ThreadsNotANumber", {"--threads", "four", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage, "", "", {"out.fa"}},
    {"ThreadsWithTrailingText", {"--threads", "4x", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage},
    {"ThreadsSigned", {"--threads", "+4", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage},
    {"ThreadsNegative", {"--threads", "-1", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage},
    {"ThreadsEmpty", {"--threads=", "-o", "out.fa", "in1.fa"}, {}, 1, kUsage},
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
     kUsage,
     "",
     "",
     {"out.fa"}},
};

INSTANTIATE_TEST_SUITE_P(Forms, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
