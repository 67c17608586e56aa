// The progress line: names made harmless for a terminal, and a line that
// fits whatever the terminal's width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run/progress.h"

namespace {

// Columns a terminal gives `shown`: one per character, two from U+1100 on
// (the wide characters), as the line is laid out.
size_t Columns(const std::string& shown) {
  size_t columns = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    auto byte = static_cast<unsigned char>(shown[i]);
    // Continuation bytes of a UTF-8 character (binary 10xxxxxx) take no column; the character was
    // counted at its first byte.
    if ((byte & 0xc0) == 0x80) continue;
    // U+1100 is encoded e1 84 80, so a first byte of e1 needs the second one to decide, and from
    // e2 on everything counts as wide: e4 b8 ad gives 2, c3 a9 gives 1. If e1 is the last byte,
    // shown[i + 1] reads the string's closing NUL, which is below 0x84.
    columns += byte >= 0xe2 || (byte == 0xe1 && static_cast<unsigned char>(shown[i + 1]) >= 0x84) ? 2 : 1;
  }
  return columns;
}

// The title becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits and underscores.
struct TextCase {
  const char* title;
  std::string name;
  std::string shown;
};
// GoogleTest calls this to print a parameter. Showing the title alone keeps the raw control bytes
// of the name out of the test log.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.title; }

class TerminalTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TerminalTextTest, ShowsControlsEscaped) { EXPECT_EQ(TerminalText(GetParam().name), GetParam().shown); }

// Some literals are cut in two because a \x escape takes in every hex digit after it: "\xa9"
// followed directly by "es" would swallow the e. Well-formed UTF-8 stays as it is, except for
// controls and direction overrides, which are escaped byte by byte like malformed input.
const TextCase kTexts[] = {
    {"PlainName", "reads_2024.fa.gz", "reads_2024.fa.gz"},
    {"TitleBellAndClear", "evil\033]0;PWNED\a\033[2J.fa", "evil\\e]0;PWNED\\x07\\e[2J.fa"},
    {"LineBreaksAndTab", "a\nb\rc\td", "a\\nb\\rc\\td"},
    {"DeleteAndOtherControls", "\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
    {"BackslashIsDoubled", "a\\e", "a\\\\e"},
    {"Utf8StaysReadable",
     "donn\xc3\xa9"
     "es_\xe4\xb8\xad.fa",
     "donn\xc3\xa9"
     "es_\xe4\xb8\xad.fa"},
    {"C1ControlAsACharacter",
     "\xc2\x9b"
     "2J\xc2\x85",
     "\\xc2\\x9b2J\\xc2\\x85"},
    {"LoneC1Byte",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"BytesThatAreNoUtf8", "\xff\xc3(\xe2\x82", "\\xff\\xc3(\\xe2\\x82"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"RightToLeftOverride",
     "a\xe2\x80\xae"
     "af.exe",
     "a\\xe2\\x80\\xae"
     "af.exe"},
};

INSTANTIATE_TEST_SUITE_P(Names, TerminalTextTest, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.title); });

// The state most lines start from. The input index counts from 0, so 1 of 3 is shown as [2/3];
// 12.2 seconds show as 0:12; and the records are the sum of written and dropped, 1000 + 234.
ProgressState Midway() {
  ProgressState state;
  state.input = 1;
  state.inputs = 3;
  state.label = "b.fa";
  state.position = 1200000;
  state.size = 3400000;
  state.run_done = 0.45;
  state.seconds_left = 12.2;
  state.records = 1234;
  state.written = 1000;
  state.dropped = 234;
  state.bytes_per_second = 5e6;
  return state;
}

// Three times three wide characters, after a control sequence.
const std::string kWide = "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d";
// Laid out in full this takes 26 columns: 5 for the escaped \e[2J, 18 for nine wide characters and
// 3 for .fa. It has to stand above kLines, since the constants of one file are initialized in the
// order they are written.
const std::string kWideName = "\033[2J" + kWide + kWide + kWide + ".fa";
const std::string kLongName = "/data/shared/2024-06/sequencing_run_0042/barcode17/reads_filtered_trimmed.fa.gz";

struct LineCase {
  const char* title;
  ProgressState state;
  size_t columns;
  std::string line;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.title; }

class ProgressLineTest : public testing::TestWithParam<LineCase> {};

// The comparison is strict, so the last column stays free: with 5 columns at most 4 may be used,
// which leaves "vemo", and with 1 column only the empty line passes.
TEST_P(ProgressLineTest, FitsTheWidth) {
  const LineCase& c = GetParam();
  std::string line = ProgressLine(c.state, c.columns);
  EXPECT_EQ(line, c.line);
  EXPECT_LT(Columns(line), c.columns);
}

ProgressState With(ProgressState state, std::string_view label) {
  state.label = label;
  return state;
}
// A negative value stands for unknown. RunDone gives the same -1 when the size of an input is not
// known.
ProgressState NoEstimate(ProgressState state) {
  state.run_done = -1;
  state.seconds_left = -1;
  return state;
}
// A pipe has no size either, so its line can show neither "of 3.4 MB" nor a percentage of the
// file.
ProgressState Pipe(ProgressState state) {
  state = NoEstimate(state);
  state.size = -1;
  return state;
}
ProgressState Known(ProgressState state) {
  state.known = true;
  return state;
}

// The first five cases narrow one state to show the order in which parts go. The full line is 112
// columns wide, so at 110 the rate goes and leaves 101; at 80 the counts of written and dropped go
// and leave 73; at 60 the position goes and leaves 55; at 40 the record count goes and leaves 39,
// which just fits. The 35% of FilePercentWithoutRunEstimate is 1.2 MB of 3.4 MB.
const LineCase kLines[] = {
    {"EverythingFits", Midway(), 200,
     "vemo: [2/3] b.fa: 1.2 MB of 3.4 MB | total 45%, 0:12 left | 1,234 records, 1,000 written, 234 dropped | 5.0 "
     "MB/s"},
    {"RateLeavesFirst", Midway(), 110,
     "vemo: [2/3] b.fa: 1.2 MB of 3.4 MB | total 45%, 0:12 left | 1,234 records, 1,000 written, 234 dropped"},
    {"ThenTheCounts", Midway(), 80, "vemo: [2/3] b.fa: 1.2 MB of 3.4 MB | total 45%, 0:12 left | 1,234 records"},
    {"ThenThePosition", Midway(), 60, "vemo: [2/3] b.fa | total 45%, 0:12 left | 1,234 records"},
    {"TheEstimateStaysLast", Midway(), 40, "vemo: [2/3] b.fa | total 45%, 0:12 left"},
    {"LongNameShortenedInTheMiddleFirst", With(Midway(), kLongName), 160,
     "vemo: [2/3] /data/shared/2024-06/seq...s_filtered_trimmed.fa.gz: 1.2 MB of 3.4 MB | total 45%, 0:12 left | "
     "1,234 records, 1,000 written, 234 dropped | 5.0 MB/s"},
    {"LongNameAt80Columns", With(Midway(), kLongName), 80,
     "vemo: [2/3] /data/shared...trimmed.fa.gz | total 45%, 0:12 left | 1,234 records"},
    {"LongNameAt40Columns", With(Midway(), kLongName), 40, "[2/3] /da...a.gz | total 45%, 0:12 left"},
    {"NameWithControlsAndWideCharacters", With(Midway(), kWideName), 56,
     "vemo: [2/3] \\e[2J\xe4\xb8\xad...\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d.fa | total 45%, 0:12 left"},
    {"FilePercentWithoutRunEstimate", NoEstimate(Midway()), 90,
     "vemo: [2/3] b.fa: 1.2 MB of 3.4 MB (35%) | 1,234 records, 1,000 written, 234 dropped"},
    {"PipeShowsWhatItDelivered", Pipe(Midway()), 80,
     "vemo: [2/3] b.fa: 1.2 MB | 1,234 records, 1,000 written, 234 dropped | 5.0 MB/s"},
    {"KnownFile", Known(Midway()), 60, "vemo: [2/3] b.fa (known) | total 45%, 0:12 left"},
    {"TooNarrowForTheName", With(Midway(), kLongName), 16, "vemo: [2/3] ..."},
    {"TooNarrowForAnything", Midway(), 5, "vemo"},
    {"OneColumn", Midway(), 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Widths, ProgressLineTest, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.title); });

// Checks the two rules that hold at any width, without fixing the text. With kLongName unshortened
// the line would be 187 columns, so the sweep up to 240 goes past the widths that force a cut. The
// other names put an escape sequence or wide characters at the ends, where shortening could split
// them. ASSERT stops at the first bad width instead of reporting hundreds.
TEST(ProgressLineWidths, NeverWiderThanTheTerminalAtAnyWidth) {
  const std::string names[] = {"b.fa", kLongName, "\033]0;x\a" + kLongName,
                               "\xe4\xb8\xad" + kLongName + "\xe6\x96\x87"};
  for (const std::string& name : names) {
    for (size_t columns = 1; columns <= 240; ++columns) {
      std::string line = ProgressLine(With(Midway(), name), columns);
      ASSERT_LT(Columns(line), columns) << columns << " columns: " << line;
      ASSERT_EQ(line.find('\033'), std::string::npos) << line;
    }
  }
}

// A size of -1 means unknown. The input index counts from 0, and position is the offset within
// that input alone.
struct DoneCase {
  const char* title;
  std::vector<int64_t> sizes;
  size_t input;
  uint64_t position;
  double done;
};
void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.title; }

class RunDoneTest : public testing::TestWithParam<DoneCase> {};

TEST_P(RunDoneTest, CountsEveryInputsBytes) {
  const DoneCase& c = GetParam();
  EXPECT_DOUBLE_EQ(RunDone(c.sizes, c.input, c.position), c.done);
}

// Inputs before the current one count in full: SecondOfTwo is (100 + 150) / 400 = 0.625. A
// position past the recorded size counts only up to that size, so 150 of 100 in the first of two
// equal files gives 100 / 200 = 0.5. One unknown size makes the whole fraction unknown, and a
// total of zero gives 1 where a division would have no result.
const DoneCase kDone[] = {
    {"OneInput", {400}, 0, 100, 0.25},
    {"FirstOfTwo", {100, 300}, 0, 100, 0.25},
    {"SecondOfTwo", {100, 300}, 1, 150, 0.625},
    {"ASizeUnknown", {100, -1, 300}, 0, 50, -1},
    {"PositionBeyondAGrownFile", {100, 100}, 0, 150, 0.5},
    {"OnlyEmptyFiles", {0, 0}, 1, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Sizes, RunDoneTest, testing::ValuesIn(kDone),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace

namespace {

struct FinishingCase {
  const char* title;
  std::vector<std::string> outputs;
  size_t columns;
  std::string line;
};
void PrintTo(const FinishingCase& c, std::ostream* os) { *os << c.title; }

class FinishingLineTest : public testing::TestWithParam<FinishingCase> {};

// The line of a first interrupt names what is being finished, as much as
// fits, and never fills the terminal's last column.
TEST_P(FinishingLineTest, NamesWhatFits) {
  const FinishingCase& c = GetParam();
  std::string line = FinishingLine(c.outputs, c.columns);
  EXPECT_EQ(line, c.line);
  EXPECT_LT(Columns(line), c.columns);
}

// Like the names above, this must be defined before the table that copies it.
const std::vector<std::string> kThree = {"part_1.fa.xz", "part_2.fa.xz", "part_3.fa.xz"};

// The three widths used with kThree for All, SomeAndACount and FirstAndACount are each one more
// than the expected line (100, 97 and 83 columns), so they are the narrowest at which that wording
// still fits. When even a shortened name is not enough, the end of the line is cut: at 70 columns
// 69 are kept. The closing word is "it" for one output and "them" for several.
const FinishingCase kFinishing[] = {
    {"One", {"out.fa.xz"}, 80, "vemo: interrupted, finishing out.fa.xz (Ctrl-C again to abandon it)"},
    {"All", kThree, 101,
     "vemo: interrupted, finishing part_1.fa.xz, part_2.fa.xz, part_3.fa.xz (Ctrl-C again to abandon them)"},
    {"SomeAndACount", kThree, 98,
     "vemo: interrupted, finishing part_1.fa.xz, part_2.fa.xz and 1 more (Ctrl-C again to abandon them)"},
    {"FirstAndACount", kThree, 84,
     "vemo: interrupted, finishing part_1.fa.xz and 2 more (Ctrl-C again to abandon them)"},
    {"LongNameShortenedInItsMiddle",
     {"a_rather_long_name_for_the_output_of_run_0042.fa.xz"},
     80,
     "vemo: interrupted, finishing a_rather_...042.fa.xz (Ctrl-C again to abandon it)"},
    {"NameShortenedToItsLeast", kThree, 70, "vemo: interrupted, finishing pa....xz and 2 more (Ctrl-C again to aba"},
    {"NarrowTerminalCutsTheLine", {"out.fa.xz"}, 30, "vemo: interrupted, finishing "},
    {"ControlsEscaped", {"o\033[2J.fa"}, 80, "vemo: interrupted, finishing o\\e[2J.fa (Ctrl-C again to abandon it)"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, FinishingLineTest, testing::ValuesIn(kFinishing),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
