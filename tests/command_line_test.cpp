// The command line, run for real: option forms, diagnostics, exit statuses.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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
     "GetStreamIn/FATAL error: unable to read file >-r<\nvemo: No such file or directory\n",
     {},
     {},
     {"out.fa"}},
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

// One option as the help lists it: "  -o, --output FILE   write ...".
struct ListedOption {
  std::string name;
  char letter = 0;       // its short form, 0 if none
  std::string argument;  // the name of its value, empty if it takes none
};

// The options the help lists, one a line after the usage line: an optional
// short form, the long name, an optional value in capitals, the text.
std::vector<ListedOption> ListedOptions(const std::string& help) {
  static const std::regex kLine("  (-([a-z]), )?--([a-z][a-z-]*)( ([A-Z][A-Z/]*))? +[a-z(].*");
  std::vector<ListedOption> options;
  std::istringstream lines(help.substr(std::min(help.size(), kUsage.size())));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    EXPECT_LE(line.size(), 120u) << line;
    options.push_back({match[3], match[2].matched ? match[2].str()[0] : '\0', match[5]});
  }
  return options;
}

class HelpTest : public ProgramTest, public testing::WithParamInterface<std::vector<std::string>> {};

// Help is the usage line, then one line for each option, whatever else the
// command line holds; nothing is opened or written.
TEST_P(HelpTest, ShowsTheUsageLineThenTheOptions) {
  Write("in1.fa", kIn1);
  RunResult r = Run(GetParam());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists("out.fa"));
  ASSERT_EQ(r.err.substr(0, kUsage.size()), kUsage);
  EXPECT_GE(ListedOptions(r.err).size(), 2u) << r.err;
  EXPECT_EQ(r.err, Run({"--help"}).err);
}

INSTANTIATE_TEST_SUITE_P(Forms, HelpTest,
                         testing::Values(std::vector<std::string>{"-h", "-o", "out.fa", "in1.fa"},
                                         std::vector<std::string>{"--help"}, std::vector<std::string>{"-he"},
                                         std::vector<std::string>{"-o", "out.fa", "in1.fa", "-help"}));

class ListedOptionTest : public ProgramTest {
 protected:
  // Runs `form`, with `value` if not empty, in a folder that holds only the
  // inputs: the result, and every file the run left but the value's.
  std::pair<RunResult, std::map<std::string, std::string>> RunForm(const std::string& form, const std::string& value) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry.path());
    Write("in1.fa", kIn1);
    Write("in2.fa", kIn2);
    Write("list.txt", "in2.fa\n");
    std::vector<std::string> args = {form};
    if (!value.empty()) args.push_back(value);
    args.insert(args.end(), {"-o", "out%.fa", "in1.fa"});
    RunResult r = Run(args);
    std::map<std::string, std::string> files = Snapshot();
    files.erase("list.txt");
    return {r, files};
  }
};

// A value the program takes for each kind of value the help names.
std::string ValueFor(const std::string& argument) {
  if (argument == "FILE") return "list.txt";
  if (argument == "N") return "1";
  if (argument == "I/N") return "1/1";
  ADD_FAILURE() << "no value known for an option's " << argument;
  return "";
}

// The shortest beginning of `name` that no other listed name shares.
std::string ShortestPrefix(const std::string& name, const std::vector<ListedOption>& options) {
  for (size_t length = 1; length < name.size(); ++length) {
    std::string prefix = name.substr(0, length);
    bool shared = false;
    for (const ListedOption& other : options) shared |= other.name != name && other.name.rfind(prefix, 0) == 0;
    if (!shared) return prefix;
  }
  return name;
}

// Every option the help lists is taken by the parser in every form it reads:
// two dashes, one dash, the shortest prefix no other option shares (with one
// dash or two) and the short letter, each doing just what the long form does.
TEST_F(ListedOptionTest, EveryListedOptionIsTakenInEveryForm) {
  std::vector<ListedOption> options = ListedOptions(Run({"--help"}).err);
  ASSERT_GE(options.size(), 2u);
  for (const ListedOption& option : options) {
    SCOPED_TRACE("--" + option.name);
    std::string value = option.argument.empty() ? "" : ValueFor(option.argument);
    auto [expected, expected_files] = RunForm("--" + option.name, value);
    for (const char* refusal : {"unrecognized option", "ambiguous", "requires an argument", "allow an argument"})
      EXPECT_EQ(expected.err.find(refusal), std::string::npos) << expected.err;
    std::vector<std::string> forms = {"-" + option.name};
    std::string prefix = ShortestPrefix(option.name, options);
    if (prefix != option.name) forms.insert(forms.end(), {"--" + prefix, "-" + prefix});
    if (option.letter != 0) forms.push_back(std::string("-") + option.letter);
    for (const std::string& form : forms) {
      auto [r, files] = RunForm(form, value);
      EXPECT_EQ(r.status, expected.status) << form;
      EXPECT_EQ(r.out, expected.out) << form;
      EXPECT_EQ(r.err, expected.err) << form;
      EXPECT_EQ(files, expected_files) << form;
    }
  }
}

}  // namespace
