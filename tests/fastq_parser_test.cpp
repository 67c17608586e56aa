/*
 * Checks a FASTQ parser and a finder of record starts against one table of inputs, each with the
 * records and the malformed line it should give. The helpers feed bytes to the parser in blocks,
 * end each input, and turn the batch, or the exception that stopped the parse, into a value the
 * tests compare as a whole. One helper first cuts the input at the starts found and parses the
 * pieces apart, so both must agree on where records begin. The table runs through three
 * parameterised tests; those after it cover offsets, kept headers and qualities, messages, vector
 * widths and very long lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fasta/fastq_parser.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // name, text

using F = FastqFault;

// What parsing gave: the records delivered and the malformed line, if any,
// with its fault.
struct Outcome {
  Records records;
  // Lines count from 1, so 0 is free to mean that nothing was malformed.
  uint64_t malformed_line = 0;
  // Compared even when nothing was malformed, so this default has to stay the same as the one in
  // ParseCase; otherwise every well-formed case would fail.
  FastqFault fault = F::kNotARecordStart;
  bool operator==(const Outcome&) const = default;
};
// GoogleTest finds this by its name and argument type and uses it to print both sides when a
// comparison fails.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{";
  for (const auto& [name, text] : o.records) *os << "{\"" << name << "\", \"" << text << "\"} ";
  *os << "malformed at " << o.malformed_line << ": " << FastqFaultText(o.fault) << "}";
}

// Copies names and texts into strings of their own, since the callers' batches are locals that end
// before the outcome is used.
void Collect(const RecordBatch& batch, Records& into) {
  for (const RecordBatch::Record& r : batch.records)
    into.emplace_back(std::string(batch.OwnName(r)), std::string(batch.Text(r)));
}

// Parses `inputs` in order, each fed in blocks of `block` bytes.
Outcome Parse(const std::vector<std::string>& inputs, size_t block, uint64_t first_line = 1,
              Qualities qualities = Qualities::kDrop) {
  // One parser serves all the inputs, so state left over from one input would show in the records
  // or line numbers of the next.
  FastqParser parser(first_line, Headers::kNameOnly, qualities);
  RecordBatch batch;
  Outcome outcome;
  try {
    for (const std::string& input : inputs) {
      // The last block is whatever is left: 10 bytes in blocks of 4 go in as 4, 4 and 2. An empty
      // input gets no Feed at all, only its EndInput.
      for (size_t at = 0; at < input.size(); at += block)
        parser.Feed(input.data() + at, std::min(block, input.size() - at), batch);
      // Inside the try because the end of the input can itself be the fault: a record cut short is
      // known as such only here. It also completes a last line that has no newline.
      parser.EndInput(batch);
    }
  } catch (const MalformedFastq& malformed) {
    outcome.malformed_line = malformed.line;
    outcome.fault = malformed.fault;
  }
  // Runs after an exception too: the batch still holds the records delivered before the malformed
  // line, and the malformed cases expect them.
  Collect(batch, outcome.records);
  return outcome;
}

// Parses one input whose bytes lie in the batch's own arena; `kept` gets
// the records' qualities.
Outcome ParseInPlace(const std::string& input, Qualities qualities = Qualities::kDrop,
                     std::vector<std::string>* kept = nullptr) {
  FastqParser parser(1, Headers::kNameOnly, qualities);
  RecordBatch batch;
  batch.arena.Append(input);
  // Sets the arena's size back to zero while the input is still read through data() below, so the
  // test depends on the bytes staying where they are. What the parser stores in the arena then
  // lands on the input it is reading, and must not overtake the part still unread.
  batch.arena.Resize(0);
  Outcome outcome;
  try {
    parser.Feed(batch.arena.data(), input.size(), batch);
    parser.EndInput(batch);
  } catch (const MalformedFastq& malformed) {
    outcome.malformed_line = malformed.line;
    outcome.fault = malformed.fault;
  }
  Collect(batch, outcome.records);
  // One entry for each record delivered, in the same order, so that an index into `kept` is also
  // an index into the outcome's records.
  if (kept != nullptr)
    for (const RecordBatch::Record& r : batch.records) kept->emplace_back(batch.Quality(r));
  return outcome;
}

// Finds the record starts of each input in blocks of `block` bytes, cuts it
// there and parses each piece apart, from the line it starts at, as a
// splitter would. `starts` gets those of the last input.
Outcome ParseInPieces(const std::vector<std::string>& inputs, size_t block, std::vector<FastqStart>& starts) {
  // Shared by all inputs, as the parser is in Parse: EndInput has to bring offsets and line
  // numbers back to the start for the next one.
  FastqBoundaries boundaries;
  Outcome whole;
  for (const std::string& input : inputs) {
    // Offsets hold only within one input, so starts of the input before must not stay. An early
    // return below leaves the starts of the input that failed, so a case with several inputs needs
    // its malformed line in the last one.
    starts.clear();
    for (size_t at = 0; at < input.size(); at += block)
      boundaries.Feed(input.data() + at, std::min(block, input.size() - at), starts);
    boundaries.EndInput();
    std::vector<FastqStart> cuts{{0, 1}};  // blank lines before the first start go with it
    if (!starts.empty()) cuts.insert(cuts.end(), starts.begin() + 1, starts.end());
    for (size_t i = 0; i < cuts.size(); ++i) {
      // A piece ends where the next one starts, and the last at the end of the input, so the
      // pieces cover each byte exactly once.
      size_t from = cuts[i].offset, to = i + 1 < cuts.size() ? cuts[i + 1].offset : input.size();
      // The block is longer than any piece, so each goes in with a single Feed. Passing the cut's
      // line makes a fault's line number count from the start of the input, not of the piece.
      Outcome piece = Parse({input.substr(from, to - from)}, input.size() + 1, cuts[i].line);
      whole.records.insert(whole.records.end(), piece.records.begin(), piece.records.end());
      // Stops at the first malformed piece, as the exception stops Parse; records from later
      // pieces would make the two outcomes differ.
      if (piece.malformed_line != 0) {
        whole.malformed_line = piece.malformed_line;
        whole.fault = piece.fault;
        return whole;
      }
    }
  }
  return whole;
}

// One row of the table: inputs parsed in order by one parser, the records expected from all of
// them together, and the fault that ends the parse. The line number counts within the input that
// holds the fault.
struct ParseCase {
  const char* title;
  std::vector<std::string> inputs;
  Records expected;
  uint64_t malformed_line = 0;  // 0: none
  FastqFault fault = F::kNotARecordStart;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

class FastqTest : public testing::TestWithParam<ParseCase> {};

TEST_P(FastqTest, GivesTheSameRecordsHoweverTheBytesAreCut) {
  const ParseCase& c = GetParam();
  const Outcome expected{c.expected, c.malformed_line, c.fault};
  // Starts at 1 so that a case with only empty inputs still runs once, with blocks of one byte.
  size_t longest = 1;
  for (const std::string& input : c.inputs) longest = std::max(longest, input.size());
  for (size_t block = 1; block <= longest; ++block) {
    ASSERT_EQ(Parse(c.inputs, block), expected) << "blocks of " << block << " bytes";
    // Keeping qualities may change neither the records nor the fault, so the same outcome is
    // expected.
    ASSERT_EQ(Parse(c.inputs, block, 1, Qualities::kKeep), expected) << "blocks of " << block << ", qualities kept";
  }
  // ParseInPlace takes one input only, as its bytes have to fill the arena from the start.
  if (c.inputs.size() == 1) {
    EXPECT_EQ(ParseInPlace(c.inputs[0]), expected) << "in place";
    std::vector<std::string> qualities;
    EXPECT_EQ(ParseInPlace(c.inputs[0], Qualities::kKeep, &qualities), expected) << "in place, qualities kept";
    // A quality has one byte for each byte of text, also when it was spread over lines: the text
    // ACGTAC with the lines III and @II keeps the six bytes III@II.
    for (size_t i = 0; i < qualities.size(); ++i) EXPECT_EQ(qualities[i].size(), expected.records[i].second.size());
  }
}

// The starts found let every piece parse apart into the same records, and
// the same malformed line, as the whole input.
TEST_P(FastqTest, PiecesCutAtTheStartsParseAlike) {
  const ParseCase& c = GetParam();
  const Outcome expected{c.expected, c.malformed_line, c.fault};
  size_t longest = 1;
  for (const std::string& input : c.inputs) longest = std::max(longest, input.size());
  std::vector<FastqStart> first;
  for (size_t block = 1; block <= longest; ++block) {
    std::vector<FastqStart> starts;
    ASSERT_EQ(ParseInPieces(c.inputs, block, starts), expected) << "blocks of " << block << " bytes";
    // Blocks of one byte give the reference that each longer block must match in offsets and
    // lines.
    if (block == 1) first = starts;
    ASSERT_EQ(starts.size(), first.size()) << "blocks of " << block << " bytes";
    for (size_t i = 0; i < starts.size(); ++i) {
      ASSERT_EQ(starts[i].offset, first[i].offset);
      ASSERT_EQ(starts[i].line, first[i].line);
      // A start is the header's own @, not a blank line before it.
      ASSERT_EQ(c.inputs.back()[starts[i].offset], '@');
    }
  }
}

// Every prefix of the last input, as a record cut at any byte leaves it:
// cut at the starts found in it, it parses into what it gives whole, and
// each start but one in a record cut short or malformed begins a record
// the parser delivers.
TEST_P(FastqTest, EveryPrefixCutAtItsStartsParsesAsAWhole) {
  const ParseCase& c = GetParam();
  std::vector<std::string> inputs = c.inputs;
  if (inputs.empty()) return;
  const std::string last = inputs.back();
  // Goes from the empty prefix to the whole input, so the cut falls once after every byte.
  for (size_t length = 0; length <= last.size(); ++length) {
    inputs.back() = last.substr(0, length);
    const Outcome whole = Parse(inputs, length + 1);
    std::vector<FastqStart> starts;
    for (size_t block : {size_t{1}, length + 1})
      ASSERT_EQ(ParseInPieces(inputs, block, starts), whole) << length << " bytes, blocks of " << block;
    // Parses the last input by itself, since the starts are those of one input while `whole` also
    // counts the records of the inputs before.
    const Outcome alone = Parse({inputs.back()}, length + 1);
    ParseInPieces({inputs.back()}, length + 1, starts);
    // Allows one start without a delivered record, and only if the parse failed. The prefix
    // "@r\nACGT" has one start, no records and a fault, so 1 equals 0 + 1. When stray text follows
    // a finished record, one start and one record already agree and nothing is added.
    size_t unfinished = alone.malformed_line != 0 && starts.size() > alone.records.size() ? 1 : 0;
    ASSERT_EQ(starts.size(), alone.records.size() + unfinished) << length << " bytes";
  }
}

using namespace std::string_literals;

const ParseCase kCases[] = {
    {"OneRecord", {"@r1 some description\nACGT\n+\nIIII\n"}, {{"r1", "ACGT"}}},
    {"MultiLineSequenceAndQuality", {"@r\nAC\nGT\n+r\nII\nII\n@s\nA\n+\nI\n"}, {{"r", "ACGT"}, {"s", "A"}}},
    {"QualityLinesStartWithAtAndPlus",
     {"@r\nACGT\n+\n@III\n@s\nAC\n+\n+I\n@t\nACGTAC\n+\nIII\n@II\n"},
     {{"r", "ACGT"}, {"s", "AC"}, {"t", "ACGTAC"}}},
    {"QualityLineLooksLikeAHeader", {"@r\nACGT\n+\n@s:x\n@s\nA\n+\n+\n"}, {{"r", "ACGT"}, {"s", "A"}}},
    {"CrLfEndsLikeLf", {"@r x\r\nAC\r\nGT\r\n+\r\nII\r\nII\r\n@s\r\nA\r\n+s\r\r\nI\r\n"}, {{"r", "ACGT"}, {"s", "A"}}},
    {"CarriageReturnInsideASequenceLineStays", {"@r\nA\rC\n+\nIII\n"}, {{"r", "A\rC"}}},
    {"BlankLinesBetweenRecords", {"\n\n@r\nA\n+\nI\n\n\r\n\r\r\n@s\nC\n+\nI\n\n"}, {{"r", "A"}, {"s", "C"}}},
    {"EmptySequences", {"@r\n\n+\n\n@s\n+\n@t\nA\n+\nI"}, {{"r", ""}, {"s", ""}, {"t", "A"}}},
    {"LastLineWithoutNewline", {"@r\nAC\n+\nII"}, {{"r", "AC"}}},
    {"LastLineEndsWithCarriageReturn", {"@r\nAC\n+\nII\r"}, {{"r", "AC"}}},
    {"BlanksBeforeTheName", {"@ \tr1 d\nA\n+\nI\n"}, {{"r1", "A"}}},
    {"PlusLineRepeatsTheWholeHeader", {"@r desc @x +y\nA\n+r desc @x +y\nI\n"}, {{"r", "A"}}},
    {"PlusLineWithoutItsCarriageReturns", {"@ r d\r\r\nA\n+ r d\nI\n@s\nC\n+s\r\nI\n"}, {{"r", "A"}, {"s", "C"}}},
    {"EveryQualityByteFromBangToTilde",
     {"@r\n" + std::string(94, 'A') +
      "\n+\n!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
      "abcdefghijklmnopqrstuvwxyz{|}~\n"},
     {{"r", std::string(94, 'A')}}},
    {"LongNameAndSequenceLines",
     {"@" + std::string(300, 'n') + "\n" + std::string(500, 'A') + "\n+\n" + std::string(200, 'I') + "\n" +
      std::string(300, '@') + "\n"},
     {{std::string(300, 'n'), std::string(500, 'A')}}},
    {"TwoInputs", {"@a\nA\n+\nI\n", "@b\nC\n+\nI\n"}, {{"a", "A"}, {"b", "C"}}},
    {"EmptyInputs", {"", ""}, {}},
    {"OnlyBlankLines", {"\n\r\n\n"}, {}},
    // Malformed, with the records before.
    {"TextWhereAHeaderShouldBe", {"@r\nA\n+\nI\nACGT\n"}, {{"r", "A"}}, 5, F::kNotARecordStart},
    {"FastaIsNoFastq", {">r\nACGT\n"}, {}, 1, F::kNotARecordStart},
    {"HeaderWithoutName", {"@r\nA\n+\nI\n@\nC\n+\nI\n"}, {{"r", "A"}}, 5, F::kNoName},
    {"HeaderWithOnlyBlanks", {"@r\nA\n+\nI\n@  \t\r\nC\n+\nI\n"}, {{"r", "A"}}, 5, F::kNoName},
    {"HeaderWithoutNameAtTheEnd", {"@r\nA\n+\nI\n@ "}, {{"r", "A"}}, 5, F::kCutShort},
    {"PlusLineOfAnotherRecord", {"@r1\nA\n+r1\nI\n@r2\nC\n+r3\nI\n"}, {{"r1", "A"}}, 7, F::kPlusDiffers},
    {"PlusLineWithTheNameAlone", {"@r d\nA\n+r\nI\n"}, {}, 3, F::kPlusDiffers},
    {"PlusLineLonger", {"@r\nA\n+r \nI\n"}, {}, 3, F::kPlusDiffers},
    {"PlusLineShorterByAnInnerReturn", {"@r\rx\nA\n+r\r\nI\n"}, {}, 3, F::kPlusDiffers},
    {"PlusLineDiffersAtTheEnd", {"@r\n\n+s"}, {}, 3, F::kPlusDiffers},
    {"PlusLineCutShort", {"@r\nA\n+r\nI\n@abcdef\nAC\n+abc"}, {{"r", "A"}}, 7, F::kPlusDiffers},
    {"SpaceInASequenceLine", {"@r\nA\n+\nI\n@s\nAC\nG T\n+\nIIII\n"}, {{"r", "A"}}, 7, F::kBlankInSequence},
    {"TabInASequenceLine", {"@r\nAC\tGT\n+\nIIIII\n"}, {}, 2, F::kBlankInSequence},
    {"SpaceEndingTheLastSequenceLine", {"@r\nAC "}, {}, 2, F::kBlankInSequence},
    {"SpaceInAQualityLine", {"@r\nACGT\n+\nII I\n"}, {}, 4, F::kBadQuality},
    {"TabInAQualityLine", {"@r\nACGT\n+\nII\tI\n"}, {}, 4, F::kBadQuality},
    {"DeleteInAQualityLine", {"@r\nAC\n+\nI\x7f\n"}, {}, 4, F::kBadQuality},
    {"HighByteInAQualityLine", {"@r\nAC\n+\n\xc3I\n"}, {}, 4, F::kBadQuality},
    {"ControlByteInAQualityLine", {"@r\nAC\n+\nI\x1f\n"}, {}, 4, F::kBadQuality},
    {"ReturnInsideAQualityLine", {"@r\nACG\n+\nI\rII\n"}, {}, 4, F::kBadQuality},
    {"ReturnInsideTheLastQualityLine", {"@r\nACG\n+\nII\r\rI"}, {}, 4, F::kBadQuality},
    {"QualityLonger", {"@r\nA\n+\nI\n@s\nAC\n+\nIII\n"}, {{"r", "A"}}, 8, F::kQualityTooLong},
    {"QualityLongerOverTwoLines", {"@r\nACG\n+\nII\nII\n"}, {}, 5, F::kQualityTooLong},
    {"QualityLongerOnTheLastLine", {"@r\nACG\n+\nIIII"}, {}, 4, F::kQualityTooLong},
    {"EmptyQualityLine", {"@r\nACGT\n+\n\nIIII\n"}, {}, 4, F::kEmptyQualityLine},
    // A short quality takes the next lines as quality until the lengths
    // meet; what follows then cannot start a record.
    {"ShortQualityShowsAtTheNextRecord", {"@r\nACGT\n+\nII\n@s\nAC\n+\nII\n"}, {{"r", "ACGT"}}, 6, F::kNotARecordStart},
    {"MissingPlusLine", {"@r\nACGT\n@s\nAC\n+\nII\n"}, {}, 3, F::kMissingPlus},
    {"NulByte", {"@r\nA\n+\nI\n@s\nA\0C\n+\nII\n"s}, {{"r", "A"}}, 6, F::kNul},
    {"NulBetweenRecords", {"@r\nA\n+\nI\n\0"s}, {{"r", "A"}}, 5, F::kNul},
    {"CarriageReturnBeforeAHeader", {"@r\nA\n+\nI\n\r@s\nA\n+\nI\n"}, {{"r", "A"}}, 5, F::kNotARecordStart},
    {"CutInTheHeader", {"@r\nA\n+\nI\n@s desc"}, {{"r", "A"}}, 5, F::kCutShort},
    {"CutInTheSequence", {"@r\nA\n+\nI\n\n@s\nAC\n"}, {{"r", "A"}}, 6, F::kCutShort},
    {"CutAfterThePlusLine", {"@r\nA\n+\nI\n@s\nAC\n+\n"}, {{"r", "A"}}, 5, F::kCutShort},
    {"CutInTheQuality", {"@r\nA\n+\nI\n@s\nACGT\n+\nII\n"}, {{"r", "A"}}, 5, F::kCutShort},
    {"CutInAnUnfinishedQualityLine", {"@s\nACGT\n+\nII"}, {}, 1, F::kCutShort},
    {"LinesCountAgainInEachInput", {"@a\nA\n+\nI\n", "\n\nx\n"}, {{"a", "A"}}, 3, F::kNotARecordStart},
};

// The titles become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, FastqTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(FastqBoundariesTest, StartsAtHeadersOnlyNotAtQualityLines) {
  const std::string input = "\n@r\nACGT\n+\n@III\n\n@s d\nAC\n+\n+I\n@t\nA\n+\n@\n";
  FastqBoundaries boundaries;
  std::vector<FastqStart> starts;
  boundaries.Feed(input.data(), input.size(), starts);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].offset, 1u);
  EXPECT_EQ(starts[0].line, 2u);
  EXPECT_EQ(starts[1].offset, 17u);
  EXPECT_EQ(starts[1].line, 7u);
  EXPECT_EQ(starts[2].offset, 30u);
  EXPECT_EQ(starts[2].line, 11u);
  EXPECT_FALSE(boundaries.Malformed());
  // Offsets count from the start of each input.
  boundaries.EndInput();
  starts.clear();
  boundaries.Feed("@x\nA\n+\nI\n", 10, starts);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].offset, 0u);
  EXPECT_EQ(starts[0].line, 1u);
}

// Unlike the parser, the finder does not throw: it raises a flag and keeps the starts found so
// far. The good header @s after the stray line is not reported, which is why one start is expected
// and not two.
TEST(FastqBoundariesTest, StopsAtAMalformedLine) {
  const std::string input = "@r\nA\n+\nI\nACGT\n@s\nA\n+\nI\n";
  FastqBoundaries boundaries;
  std::vector<FastqStart> starts;
  boundaries.Feed(input.data(), input.size(), starts);
  EXPECT_TRUE(boundaries.Malformed());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].offset, 0u);
}

TEST(FastqMessage, NamesTheFileAndTheLineAndSaysWhy) {
  // The %s in the file name must come out as it is, which shows that the name is not taken as a
  // format, and the line number is too large for 32 bits.
  VemoFailure failure = MalformedFastqFailure("reads %s.fq.gz", {12345678901ULL, F::kPlusDiffers});
  EXPECT_EQ(failure.message(), "Vemo/FATAL error: malformed FASTQ in file >reads %s.fq.gz< at line 12345678901\n");
  EXPECT_EQ(failure.reason(), "the + line's text differs from the header's");
  EXPECT_EQ(failure.status(), 1);
}

// With whole headers kept, each record has its header's line after "@",
// without the carriage returns at its end, however the bytes are cut; and
// the last one is in force after the input.
TEST(FastqHeaders, WholeLinesAreKeptWhenAsked) {
  // The second header separates name from line: the name skips the leading blank and ends at the
  // tab, while the whole line keeps both and its trailing blanks. Only the carriage return of the
  // first header goes.
  const std::string input = "@r one\r\nAC\n+\nII\n@ s\ttwo  \nG\n+ s\ttwo  \nI\n";
  for (size_t block : {size_t{1}, size_t{3}, input.size()}) {
    FastqParser parser(1, Headers::kWholeLine);
    RecordBatch batch;
    for (size_t at = 0; at < input.size(); at += block)
      parser.Feed(input.data() + at, std::min(block, input.size() - at), batch);
    parser.EndInput(batch);
    ASSERT_EQ(batch.records.size(), 2u);
    EXPECT_EQ(batch.OwnName(batch.records[0]), "r");
    EXPECT_EQ(batch.OwnHeader(batch.records[0]), "r one");
    EXPECT_EQ(batch.OwnName(batch.records[1]), "s");
    EXPECT_EQ(batch.OwnHeader(batch.records[1]), " s\ttwo  ");
    // The last name and header are given as offsets into the batch's names, apart from the
    // records.
    ASSERT_TRUE(batch.has_last_name);
    EXPECT_EQ(batch.names.View(batch.last_name_offset, batch.last_name_length), "s");
    EXPECT_EQ(batch.names.View(batch.last_header_offset, batch.last_header_length), " s\ttwo  ");
  }
}

// Kept qualities are their lines joined, each without its line end, right
// after the record's text, however the bytes are cut, and in place too.
TEST(FastqQualities, AreKeptJoinedAfterTheTextWhenAsked) {
  const std::string input =
      "@r1\r\nAC\r\nGT\r\n+\r\n@+\r\n!~\r\n@e\n+\n\n@r2 x\nA\n+r2 x\n+\n@r3\nACGTACGTACGTACGTACGTACGTACGTACGTACGT\n+\n"
      "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII#\n";
  // The first record has the lines @+ and !~, which join to @+!~ without their carriage returns;
  // the second has an empty sequence and so an empty quality.
  const std::vector<std::string> expected{"@+!~", "", "+", "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII#"};
  // Shared by the runs in blocks and in place. An ASSERT that fails in here leaves only the
  // lambda, not the test.
  auto check = [&expected](const RecordBatch& batch, const std::string& how) {
    ASSERT_EQ(batch.records.size(), expected.size()) << how;
    for (size_t i = 0; i < expected.size(); ++i) {
      const RecordBatch::Record& r = batch.records[i];
      EXPECT_EQ(batch.Quality(r), expected[i]) << how << ", record " << i;
      EXPECT_EQ(r.quality_offset, r.text_offset + r.text_length) << how;
    }
  };
  for (size_t block = 1; block <= input.size(); ++block) {
    FastqParser parser(1, Headers::kNameOnly, Qualities::kKeep);
    RecordBatch batch;
    for (size_t at = 0; at < input.size(); at += block)
      parser.Feed(input.data() + at, std::min(block, input.size() - at), batch);
    parser.EndInput(batch);
    check(batch, "blocks of " + std::to_string(block));
  }
  FastqParser parser(1, Headers::kNameOnly, Qualities::kKeep);
  RecordBatch batch;
  batch.arena.Append(input);
  batch.arena.Resize(0);
  parser.Feed(batch.arena.data(), input.size(), batch);
  parser.EndInput(batch);
  check(batch, "in place");
  // A parser made with its defaults drops qualities: each record's quality then reads as empty.
  FastqParser dropping;
  RecordBatch dropped;
  dropping.Feed(input.data(), input.size(), dropped);
  dropping.EndInput(dropped);
  for (const RecordBatch::Record& r : dropped.records) EXPECT_EQ(dropped.Quality(r), "");
}

// Sequence and quality lines are looked at a vector of bytes at a time:
// lines of every length around the vectors' widths, of bytes that look
// like a line's end to the vector compare but are none, come out whole,
// and one more byte that ends none is found where it is, whatever the cut.
TEST(FastqLineEnds, LinesOfEveryLengthAroundTheVectorWidth) {
  const std::string kSequenceBytes = "ACgtN\r\v\x80\xff\x1f!";
  const std::string kQualityBytes = "!I@+~#5";
  for (size_t length = 1; length <= 100; ++length) {
    std::string text, quality;
    for (size_t i = 0; i < length; ++i) {
      // Adding the length to the index shifts the pattern from one length to the next, so the odd
      // bytes fall on different positions. At length 3 the indices are 3, 4 and 5, giving t, N and
      // a carriage return, which is then replaced by A.
      text += kSequenceBytes[(length + i) % kSequenceBytes.size()];
      quality += kQualityBytes[(length + i) % kQualityBytes.size()];
    }
    if (text.back() == '\r') text.back() = 'A';  // a carriage return at its end would go
    const std::string head = "@r\n" + text;
    SCOPED_TRACE("length " + std::to_string(length));
    for (size_t block : {size_t{1}, size_t{7}, size_t{33}, size_t{1000}}) {
      EXPECT_EQ(Parse({head + "\n+\n" + quality + "\n"}, block), (Outcome{{{"r", text}}}));
      // The blank comes right after the text, so its position moves through every length tried.
      // The quality gets one more byte to match the longer line.
      for (char blank : {' ', '\t'})
        EXPECT_EQ(Parse({head + blank + "\n+\n" + quality + "I\n"}, block), (Outcome{{}, 2, F::kBlankInSequence}));
      // The A after the bad byte keeps a carriage return inside the line, where it is a fault and
      // not part of the line's end. The quality is then also one byte too long, 3 against 2 at
      // length 1, yet the bad byte is the fault expected. The s suffix keeps the literal's closing
      // NUL out of the loop.
      for (char bad : " \t\r\x7f\x80\x1f"s) {
        EXPECT_EQ(Parse({"@r\n" + text + "A\n+\n" + quality + bad + "A\n"}, block), (Outcome{{}, 4, F::kBadQuality}))
            << int(bad);
      }
    }
  }
}

TEST(FastqLongLines, LinesOfAnyLengthStayWhole) {
  std::string name(300000, 'n');
  std::string text(3000000, 'A');
  // Two quality lines, each starting with @.
  std::string quality = std::string(1500000, '@') + "\n" + std::string(1500000, '@');
  // The description of two million bytes has to be read past without entering the name, and the
  // carriage return must not join the text. The second quality line starts with @ when 1500000 of
  // 3000000 bytes are in, so it is still quality.
  std::string input = "@" + name + " " + std::string(2000000, 'd') + "\n" + text + "\r\n+\n" + quality + "\n";
  const Outcome expected{{{name, text}}, 0};
  // Compared as a whole: a difference would print megabytes.
  for (size_t block : {size_t{4096}, size_t{1} << 20, input.size()}) {
    EXPECT_TRUE(Parse({input}, block) == expected) << "blocks of " << block << " bytes";
  }
  EXPECT_TRUE(ParseInPlace(input) == expected) << "in place";
}

}  // namespace
