#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fasta/fasta_parser.h"
#include "fasta/input_lead.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // name, text

// What parsing gave: the records delivered and, if the input was refused,
// the refused line's number and first bytes.
struct Outcome {
  Records records;
  uint64_t refused_line = 0;
  std::string refused_start;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{";
  for (const auto& [name, text] : o.records) *os << "{\"" << name << "\", \"" << text << "\"} ";
  *os << "refused at " << o.refused_line << ": " << testing::PrintToString(o.refused_start) << "}";
}
// All the records, and no refusal.
Outcome Delivered(Records records) { return {std::move(records), 0, ""}; }

// A record's entry, where it has one, is the record as written.
void Collect(const RecordBatch& batch, Records& into) {
  for (const RecordBatch::Record& r : batch.records) {
    into.emplace_back(std::string(batch.OwnName(r)), std::string(batch.Text(r)));
    if (r.entry_offset != RecordBatch::kNoEntry) {
      EXPECT_EQ(batch.Entry(r), ">" + into.back().first + "\n" + into.back().second + "\n");
    }
  }
}

// Parses `inputs` in order, each fed in blocks of `block` bytes. Each block
// is a copy of its own, as a reader's are, so that nothing before it can be
// read back.
Outcome Parse(const std::vector<std::string>& inputs, size_t block, uint64_t first_line = 1,
              FastaRecords which = FastaRecords::kWithSequence) {
  FastaParser parser(Headers::kNameOnly, first_line, which);
  RecordBatch batch;
  Outcome outcome;
  try {
    for (const std::string& input : inputs) {
      for (size_t at = 0; at < input.size(); at += block) {
        std::string bytes = input.substr(at, block);
        parser.Feed(bytes.data(), bytes.size(), batch);
      }
      parser.EndInput(batch);
    }
  } catch (const NotAHeader& refused) {
    outcome.refused_line = refused.line;
    outcome.refused_start = refused.start;
  }
  Collect(batch, outcome.records);
  return outcome;
}

// Parses one input whose bytes lie in the batch's own arena.
Outcome ParseInPlace(const std::string& input) {
  FastaParser parser;
  RecordBatch batch;
  batch.arena.Append(input);
  batch.arena.Resize(0);
  Outcome outcome;
  try {
    parser.Feed(batch.arena.data(), input.size(), batch);
    parser.EndInput(batch);
  } catch (const NotAHeader& refused) {
    outcome.refused_line = refused.line;
    outcome.refused_start = refused.start;
  }
  Collect(batch, outcome.records);
  return outcome;
}

struct ParseCase {
  const char* title;
  std::vector<std::string> inputs;
  Records expected;
  uint64_t refused_line = 0;  // 0: none
  std::string refused_start = {};
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class ParserTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, GivesTheSameRecordsHoweverTheBytesAreCut) {
  const ParseCase& c = GetParam();
  const Outcome expected{c.expected, c.refused_line, c.refused_start};
  size_t longest = 1;
  for (const std::string& input : c.inputs) longest = std::max(longest, input.size());
  for (size_t block = 1; block <= longest; ++block)
    ASSERT_EQ(Parse(c.inputs, block), expected) << "blocks of " << block << " bytes";
  if (c.inputs.size() == 1) {
    EXPECT_EQ(ParseInPlace(c.inputs[0]), expected) << "in place";
  }
}

using namespace std::string_literals;

const ParseCase kCases[] = {
    {"LinesAreJoined", {">a desc\nAC\nGT\n>b\nACGT\n"}, {{"a", "ACGT"}, {"b", "ACGT"}}},
    {"CaseAndBlanksStay", {">a\nac gt\n>b\nACGT;1\n"}, {{"a", "ac gt"}, {"b", "ACGT;1"}}},
    {"HeaderWithoutSequenceMakesNoRecord", {">a\n>b\nAA\n>c\n"}, {{"b", "AA"}}},
    {"HeaderAtEndWithoutNewline", {">a\nAA\n>b"}, {{"a", "AA"}}},
    {"EmptyLineMakesAnEmptyText", {">a\n\n>b\n\n\n"}, {{"a", ""}, {"b", ""}}},
    {"LastLineWithoutNewline", {">a\nACG"}, {{"a", "ACG"}}},
    {"CrLfEndsLikeLf", {">a x\r\nAC\r\nGT\r\n>b\r\nA\rC\r\r\n"}, {{"a", "ACGT"}, {"b", "A\rC"}}},
    {"CarriageReturnAtEndOfInput", {">a\nAC\r"}, {{"a", "AC"}}},
    {"OnlyCarriageReturns", {">a\nAC\n\r\r\nGT\n"}, {{"a", "ACGT"}}},
    {"BlankAfterMarkAndDescription", {">  id1 some description\nAA\n"}, {{"id1", "AA"}}},
    {"TabsAndFormFeedsAreBlanks", {">\t\vid\fdesc\nAA\n"}, {{"id", "AA"}}},
    {"DoubleMarkKeepsTheSecond", {">>id\nAA\n"}, {{">id", "AA"}}},
    {"EmptyHeaderKeepsTheName", {">a\nAA\n>\nCC\n> \t\nGG\n"}, {{"a", "AA"}, {"a", "CC"}, {"a", "GG"}}},
    {"NameOfAHeaderWithoutSequence", {">a\n>b\n>\nCC\n"}, {{"b", "CC"}}},
    {"BareHeaderBeforeAnyNameGivesAnEmptyName", {">\nAC\nGT\n>a\nTT\n"}, {{"", "ACGT"}, {"a", "TT"}}},
    {"BlankLinesBeforeTheFirstHeaderAreSkipped", {"\n\r\n\r\r\n>a\nTT\n"}, {{"a", "TT"}}},
    {"LinesBlankUpToANulAreSkipped", {"\0LOCUS\n\r\r\0>x\n\0\n>a\nTT\n"s}, {{"a", "TT"}}},
    {"BlankLinesAloneAreAnEmptyInput", {"\n\r\n\r", "\0x"s, ">a\nTT"}, {{"a", "TT"}}},
    {"NameCarriesOverInputs", {">a\nAA\n", ">\nCC\n>b\nGG\n"}, {{"a", "AA"}, {"a", "CC"}, {"b", "GG"}}},
    {"RecordsDoNotSpanInputs", {">a\nAA", "\n>\nCC\n"}, {{"a", "AA"}, {"a", "CC"}}},
    // Refused, with the records of the inputs before.
    {"SequenceBeforeTheFirstHeader", {"AC\nGT\n>a\nTT\n"}, {}, 1, "AC\nGT\n"},
    {"TextAfterBlankLines", {">a\nAA\n", "\n\r\nLOCUS       X\nORIGIN\n"}, {{"a", "AA"}}, 3, "LOCUS "},
    {"ALineStartingWithCarriageReturns", {"\n\r\r\r>a\nTT\n"}, {}, 2, "\r\r\r>a\n"},
    {"ManyCarriageReturnsKeepTheByteAfterThem", {"\r\r\r\r\r\r\r\rX\n"}, {}, 1, "\r\r\r\r\rX"},
    {"ANulAfterText", {"ab\0>a\n"s}, {}, 1, "ab\0>a\n"s},
    {"TheShortStartOfAShortInput", {"x"}, {}, 1, "x"},
    {"AStreamStillCompressed", {"\x1f\x8b\x08\0\0\0\0\0"s}, {}, 1, "\x1f\x8b\x08\0\0\0"s},
    {"FastqIsNoFasta", {"@r\nACGT\n+\nIIII\n"}, {}, 1, "@r\nACG"},
    {"NulDropsTheRestOfItsLine", {">a\nAC\0XX>\nGT\n"s}, {{"a", "ACGT"}}},
    {"NulAtLineStartIsAnEmptySequenceLine", {">a\n\0>b\nGT\n"s}, {{"a", "GT"}}},
    {"NulBeforeTheNameLeavesTheName", {">a\nAA\n>\0b\nCC\n"s}, {{"a", "AA"}, {"a", "CC"}}},
    {"NulEndsTheName", {">ab\0cd\nCC\n"s}, {{"ab", "CC"}}},
    {"NulCutsAfterCarriageReturn", {">a\nAC\r\0\r\n"s}, {{"a", "AC"}}},
    {"SemicolonAndBlankLinesAreSequence", {">a\n;note\n AC\n"}, {{"a", ";note AC"}}},
    {"MarkInsideASequenceLineIsSequence", {">a\nAC>GT\n"}, {{"a", "AC>GT"}}},
    {"EmptyInputs", {"", ""}, {}},
};

INSTANTIATE_TEST_SUITE_P(Rules, ParserTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ParserLongLines, LinesOfAnyLengthStayWhole) {
  std::string name(300000, 'n');
  std::string text(3000000, 'A');
  text[1999999] = '>';  // a mark far inside a line does not start a header
  std::string input = ">" + name + " " + std::string(2000000, 'd') + "\n" + text + "\r\n";
  for (size_t block : {size_t{4096}, size_t{1} << 20, input.size()}) {
    Records records = Parse({input}, block).records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, name);
    EXPECT_EQ(records[0].second, text);
  }
  EXPECT_EQ(ParseInPlace(input), Delivered({{name, text}}));
}

// The line copier works a vector of bytes at a time, and in place the text
// trails the unread bytes by all the line ends dropped so far: lines of
// every length around the vector's width, each ended in its own way, must
// come out exactly, whatever the cut.
TEST(ParserLineEnds, LinesOfEveryLengthAroundTheVectorWidth) {
  struct Ending {
    const char* title;
    std::string end;     // after each line
    std::string joined;  // what each line adds to the text, after its bytes
  };
  const Ending endings[] = {
      {"newline", "\n", ""},
      {"carriage returns", "\r\r\n", ""},
      {"inner carriage return", "\rx\n", "\rx"},
      {"NUL", "\0skipped\n"s, ""},
      {"carriage return and NUL", "\r\0\r\n"s, ""},
  };
  for (const Ending& ending : endings) {
    std::string input = ">a\n";
    std::string text;
    for (size_t length = 0; length <= 70; ++length) {
      std::string line;
      for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('A' + (length + i) % 26));
      input += line + ending.end;
      text += line + ending.joined;
    }
    input += ">b\nTAIL";
    const Records expected = {{"a", text}, {"b", "TAIL"}};
    for (size_t block : {size_t{1}, size_t{7}, size_t{16}, size_t{33}, input.size()})
      EXPECT_EQ(Parse({input}, block), Delivered(expected)) << ending.title << ", blocks of " << block;
    EXPECT_EQ(ParseInPlace(input), Delivered(expected)) << ending.title << ", in place";
  }
}

// Names are found a vector of bytes at a time: names of every length around
// the vector's width, each ended by every byte that ends a word, and with
// the bytes just outside that range inside it, must come out whole,
// whatever the cut.
TEST(ParserNameEnds, NamesOfEveryLengthEndAtEveryBlankAndNul) {
  for (std::string stop : {" "s, "\t"s, "\n"s, "\v"s, "\f"s, "\r"s, "\0"s}) {
    std::string input;
    Records expected;
    for (size_t length = 1; length <= 40; ++length) {
      // \x08 and \x0e lie just outside '\t' to '\r', \x1f and '!' around ' ':
      // word bytes all.
      std::string name;
      for (size_t i = 0; i < length; ++i) name.push_back("\x08\x0e\x1f!~\x80\xffN"[(length + i) % 8]);
      input += ">" + name + stop + (stop == "\n" ? "" : " description\n") + "AC\n";
      expected.push_back({name, "AC"});
    }
    for (size_t block : {size_t{1}, size_t{5}, size_t{16}, size_t{31}, input.size()})
      EXPECT_EQ(Parse({input}, block), Delivered(expected)) << "stop " << int(stop[0]) << ", blocks of " << block;
    EXPECT_EQ(ParseInPlace(input), Delivered(expected)) << "stop " << int(stop[0]) << ", in place";
  }
}

// Records are written in place as entries where their header allows, and
// one after the other, so that kept neighbours go out as one run.
TEST(ParserEntries, AreWrittenWhereTheHeaderAllows) {
  struct Case {
    const char* title;
    std::vector<std::string> inputs;
    Headers headers;
    std::vector<std::string> entries;  // each record's, "" for none
  };
  const Case cases[] = {
      {"names, descriptions dropped",
       {">a desc\nAC\nGT\n>b\r\nACGT\n"},
       Headers::kNameOnly,
       {">a\nACGT\n", ">b\nACGT\n"}},
      {"whole headers, blanks kept",
       {">  a desc\r\nAC\r\n>b\nGT\n"},
       Headers::kWholeLine,
       {">  a desc\nAC\n", ">b\nGT\n"}},
      {"a bare header writes none", {">a\nAA\n>\nCC\n"}, Headers::kNameOnly, {">a\nAA\n", ""}},
      {"a bare header after one without sequence", {">a\n>\nCC\n"}, Headers::kWholeLine, {">a\nCC\n"}},
      {"a header without sequence leaves nothing", {">a d\n>b\nAA\n>c\n"}, Headers::kNameOnly, {">b\nAA\n"}},
      {"blank lines before the first header", {"\n\r\n>a\nTT\n"}, Headers::kNameOnly, {">a\nTT\n"}},
      {"a bare first header", {">\nAC\n>a\nTT\n"}, Headers::kNameOnly, {"", ">a\nTT\n"}},
      {"no newline at the end", {">a\nACG"}, Headers::kNameOnly, {">a\nACG\n"}},
      {"empty text", {">a\n\n>b\n"}, Headers::kNameOnly, {">a\n\n"}},
      {"a NUL ends the name", {">ab\0cd\nC\0G\nT\n"s}, Headers::kNameOnly, {">ab\nCT\n"}},
      {"the name carried into the next input",
       {">a\nAA\n", ">\nCC\n>b\nGG\n"},
       Headers::kNameOnly,
       {">a\nAA\n", "", ">b\nGG\n"}},
  };
  for (const Case& c : cases) {
    for (bool in_place : {false, true}) {
      if (in_place && c.inputs.size() > 1) continue;
      SCOPED_TRACE(std::string(c.title) + (in_place ? ", in place" : ", in blocks of 1"));
      FastaParser parser(c.headers);
      RecordBatch batch;
      for (const std::string& input : c.inputs) {
        if (in_place) {
          batch.arena.Append(input);
          batch.arena.Resize(0);
          parser.Feed(batch.arena.data(), input.size(), batch);
        } else {
          for (char byte : input) parser.Feed(&byte, 1, batch);
        }
        parser.EndInput(batch);
      }
      std::vector<std::string> entries;
      const char* last_end = nullptr;
      for (const RecordBatch::Record& r : batch.records) {
        std::string_view entry = batch.Entry(r);
        entries.emplace_back(entry);
        if (!entry.empty() && last_end != nullptr) {
          EXPECT_EQ(entry.data(), last_end) << "entries apart";
        }
        last_end = entry.empty() ? nullptr : entry.data() + entry.size();
      }
      EXPECT_EQ(entries, c.entries);
    }
  }
}

// A piece that starts inside an input counts its lines from there.
// For reads in pairs every header is a record, named by its own word: one
// without a sequence line has an empty text, one without a word the empty
// name, however the bytes are cut.
TEST(ParserEveryHeader, MakesARecordOfEachHeader) {
  const std::vector<std::string> input = {">a x\nAC\r\nGT\n>b\n> \r\nTT\n>c\0d\nGG\n>"s, ">e"};
  const Records expected = {{"a", "ACGT"}, {"b", ""}, {"", "TT"}, {"c", "GG"}, {"", ""}, {"e", ""}};
  for (size_t block = 1; block <= input[0].size(); ++block)
    EXPECT_EQ(Parse(input, block, 1, FastaRecords::kEveryHeader), Delivered(expected)) << "blocks of " << block;
  EXPECT_EQ(Parse(input, 1000), Delivered({{"a", "ACGT"}, {"b", "TT"}, {"c", "GG"}}));
}

TEST(ParserLead, CountsLinesFromTheFirstLineFed) {
  EXPECT_EQ(Parse({"\n\nACGT\n"}, 2, 41), (Outcome{{}, 43, "ACGT\n"}));
  // The next input's lines count from 1.
  EXPECT_EQ(Parse({">a\nA\n", "\nx"}, 3, 41), (Outcome{{{"a", "A"}}, 2, "x"}));
}

struct ReasonCase {
  const char* title;
  std::string start;
  std::string reason;
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.title; }

class NotAHeaderReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(NotAHeaderReasonTest, ShowsTheFirstByteOrTheCompression) {
  EXPECT_EQ(NotAHeaderReason(GetParam().start), GetParam().reason);
}

const std::string kStartsWith = "the first line that is not blank starts with ";

const ReasonCase kReasons[] = {
    {"Letter", "LOCUS ", kStartsWith + "'L', not '>' or '@'"},
    {"Blank", " >a\n", kStartsWith + "' ', not '>' or '@'"},
    {"CarriageReturn", "\r\rx", kStartsWith + "'\\r', not '>' or '@'"},
    {"Tab", "\tx", kStartsWith + "'\\t', not '>' or '@'"},
    {"Quote", "'x", kStartsWith + "'\\'', not '>' or '@'"},
    {"Backslash", "\\x", kStartsWith + "'\\\\', not '>' or '@'"},
    {"ControlByte", "\x01x", kStartsWith + "'\\x01', not '>' or '@'"},
    {"HighByte", "\xef\xbb\xbf>", kStartsWith + "'\\xef', not '>' or '@'"},
    {"Gzip", "\x1f\x8b\x08\0\0\0"s, "the input looks like gzip-compressed data"},
    {"Bzip2", "BZh91AY", "the input looks like bzip2-compressed data"},
    {"NotQuiteBzip2", "BZhx", kStartsWith + "'B', not '>' or '@'"},
    {"Xz",
     "\xfd"
     "7zXZ\0"s,
     "the input looks like xz-compressed data"},
    {"XzCutShort",
     "\xfd"
     "7zX",
     kStartsWith + "'\\xfd', not '>' or '@'"},
    {"Zstd", "\x28\xb5\x2f\xfd\x04", "the input looks like zstd-compressed data"},
};

INSTANTIATE_TEST_SUITE_P(Starts, NotAHeaderReasonTest, testing::ValuesIn(kReasons),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(NotAHeaderMessage, NamesTheFileAndTheLineAndSaysWhy) {
  VemoFailure failure = NotAHeaderFailure("a %s.gb", {12345678901ULL, "LOCUS "});
  EXPECT_EQ(failure.message(),
            "Vemo/FATAL error: file >a %s.gb< does not start with a FASTA or FASTQ header (line 12345678901)\n");
  EXPECT_EQ(failure.reason(), kStartsWith + "'L', not '>' or '@'");
  EXPECT_EQ(failure.status(), 1);
}

}  // namespace
