#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fasta/fasta_parser.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // name, text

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
Records Parse(const std::vector<std::string>& inputs, size_t block) {
  FastaParser parser;
  RecordBatch batch;
  for (const std::string& input : inputs) {
    for (size_t at = 0; at < input.size(); at += block) {
      std::string bytes = input.substr(at, block);
      parser.Feed(bytes.data(), bytes.size(), batch);
    }
    parser.EndInput(batch);
  }
  Records records;
  Collect(batch, records);
  return records;
}

// Parses one input whose bytes lie in the batch's own arena.
Records ParseInPlace(const std::string& input) {
  FastaParser parser;
  RecordBatch batch;
  batch.arena.Append(input);
  batch.arena.Resize(0);
  parser.Feed(batch.arena.data(), input.size(), batch);
  parser.EndInput(batch);
  Records records;
  Collect(batch, records);
  return records;
}

struct ParseCase {
  const char* title;
  std::vector<std::string> inputs;
  Records expected;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class ParserTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, GivesTheSameRecordsHoweverTheBytesAreCut) {
  const ParseCase& c = GetParam();
  size_t longest = 1;
  for (const std::string& input : c.inputs) longest = std::max(longest, input.size());
  for (size_t block = 1; block <= longest; ++block)
    ASSERT_EQ(Parse(c.inputs, block), c.expected) << "blocks of " << block << " bytes";
  if (c.inputs.size() == 1) {
    EXPECT_EQ(ParseInPlace(c.inputs[0]), c.expected) << "in place";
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
    {"NoHeaderYetGivesAnEmptyName", {"AC\nGT\n>a\nTT\n"}, {{"", "ACGT"}, {"a", "TT"}}},
    {"LeadingEmptyLineIsARecord", {"\n>a\nTT\n"}, {{"", ""}, {"a", "TT"}}},
    {"NameCarriesOverInputs", {">a\nAA\n", "CC\n>b\nGG\n"}, {{"a", "AA"}, {"a", "CC"}, {"b", "GG"}}},
    {"RecordsDoNotSpanInputs", {">a\nAA", "CC\n"}, {{"a", "AA"}, {"a", "CC"}}},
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
    Records records = Parse({input}, block);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, name);
    EXPECT_EQ(records[0].second, text);
  }
  EXPECT_EQ(ParseInPlace(input), (Records{{name, text}}));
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
      EXPECT_EQ(Parse({input}, block), expected) << ending.title << ", blocks of " << block;
    EXPECT_EQ(ParseInPlace(input), expected) << ending.title << ", in place";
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
      EXPECT_EQ(Parse({input}, block), expected) << "stop " << int(stop[0]) << ", blocks of " << block;
    EXPECT_EQ(ParseInPlace(input), expected) << "stop " << int(stop[0]) << ", in place";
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
      {"no header yet", {"AC\n>a\nTT\n"}, Headers::kNameOnly, {"", ">a\nTT\n"}},
      {"no newline at the end", {">a\nACG"}, Headers::kNameOnly, {">a\nACG\n"}},
      {"empty text", {">a\n\n>b\n"}, Headers::kNameOnly, {">a\n\n"}},
      {"a NUL ends the name", {">ab\0cd\nC\0G\nT\n"s}, Headers::kNameOnly, {">ab\nCT\n"}},
      {"the name carried into the next input",
       {">a\nAA\n", "CC\n>b\nGG\n"},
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

}  // namespace
