#include "merge/key_stage.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hash/digest.h"
#include "hash/md5_lanes.h"

namespace {

// A piece of input on its way to records: its format and first line.
struct PieceOf {
  SequenceFormat format;
  uint64_t first_line;
  FastaRecords fasta_records = FastaRecords::kWithSequence;
};

// Parses the piece, now at records.arena[start, start + length), in place
// into its records.
void Parse(RecordBatch& records, PieceOf piece, Headers headers, Qualities qualities, size_t start, size_t length) {
  if (piece.format == SequenceFormat::kFastq) {
    FastqParser parser(piece.first_line, headers, qualities);
    parser.Feed(records.arena.data() + start, length, records);
    parser.EndInput(records);  // the piece ends before a record or at the input's end
    return;
  }
  FastaParser parser(headers, piece.first_line, piece.fasta_records);
  parser.Feed(records.arena.data() + start, length, records);
  parser.EndInput(records);  // the piece ends before a header or at the input's end
}

// How many bytes of [begin, end) are `byte`. Counted in 16 columns of
// one-byte totals, emptied before they can wrap: the compiler turns that
// into vector compares and adds, some ten times as fast as std::count,
// whose wide total it cannot vectorise as well.
size_t CountByte(const char* begin, const char* end, char byte) {
  constexpr size_t kColumns = 16, kRows = 255;
  size_t total = 0;
  while (static_cast<size_t>(end - begin) >= kColumns * kRows) {
    unsigned char columns[kColumns] = {};
    for (size_t row = 0; row < kRows; ++row, begin += kColumns)
      for (size_t column = 0; column < kColumns; ++column) columns[column] += begin[column] == byte;
    for (unsigned char column : columns) total += column;
  }
  for (; begin < end; ++begin) total += *begin == byte;
  return total;
}

// Room for every record of the piece, taken at once: a batch keeps its
// room for the next one, and a table grown by doubling would hold up to
// twice the records ever needed for the whole run, which with short
// records outweighs their bytes. A record starts at a ">" (FASTA) or takes
// at least four lines (FASTQ), so counting those bounds the records. But a
// ">" may also sit inside a header or a sequence line, and a header alone
// makes no record: where the bound would take more than twice the piece's
// bytes, the table grows as the records come instead.
void ReserveRecords(RecordBatch& records, SequenceFormat format, const char* piece, size_t length) {
  const char* end = piece + length;
  size_t bound = format == SequenceFormat::kFastq ? CountByte(piece, end, '\n') / 4 + 1 : CountByte(piece, end, '>');
  if (bound * sizeof(RecordBatch::Record) <= 2 * length) records.records.reserve(bound);
}

// Takes the piece raw[start, raw.size()) over as the arena of `records` and
// parses it there; returns the failure it meets, the records before it
// parsed. Throws std::bad_alloc.
std::optional<VemoFailure> ParsePiece(RecordBatch& records, ByteBuffer& raw, size_t& start, PieceOf piece,
                                      const MergeOptions& options, Qualities qualities, std::string_view label) {
  records.Clear();
  size_t from = start, length = raw.size() - start;
  std::swap(records.arena, raw);
  start = 0;
  records.arena.Resize(0);
  ReserveRecords(records, piece.format, records.arena.data() + from, length);
  try {
    Parse(records, piece, options.full_header ? Headers::kWholeLine : Headers::kNameOnly, qualities, from, length);
  } catch (const MalformedFastq& malformed) {
    return MalformedFastqFailure(label, malformed);
  } catch (const NotAHeader& refused) {
    return NotAHeaderFailure(label, refused);
  }
  return std::nullopt;
}

bool Short(std::string_view text) { return text.size() <= kMd5LaneMaxLength; }

// Sets every record's key and strand. The short texts are hashed together
// in lanes; with `revcomp` what they hash is their chosen strand, written to
// batch.strands first. A long text keeps CanonicalKey, which never copies it
// whole.
void KeyRecords(KeyedBatch& batch, bool revcomp) {
  const RecordBatch& records = batch.records;
  size_t count = records.records.size();
  batch.keys.resize(count);
  batch.reverse.assign(count, false);
  batch.key_texts.resize(count);
  if (!revcomp) {
    for (size_t i = 0; i < count; ++i) batch.key_texts[i] = records.Text(records.records[i]);
    Md5Many(batch.key_texts.data(), count, batch.keys.data());
    return;
  }
  // The room for every short strand is taken at once, so that the views
  // into it stay valid.
  size_t strand_bytes = 0;
  for (const RecordBatch::Record& record : records.records)
    if (Short(records.Text(record))) strand_bytes += record.text_length;
  batch.strands.Clear();
  batch.strands.Reserve(strand_bytes);
  char* strand = batch.strands.data();
  for (size_t i = 0; i < count; ++i) {
    std::string_view text = records.Text(records.records[i]);
    if (!Short(text)) {
      batch.key_texts[i] = {};  // its key follows below
      continue;
    }
    bool forward = ForwardIsSmaller(text);
    batch.reverse[i] = !forward;
    WriteStrand(text, forward, strand);
    batch.key_texts[i] = {strand, text.size()};
    strand += text.size();
  }
  Md5Many(batch.key_texts.data(), count, batch.keys.data());
  for (size_t i = 0; i < count; ++i) {
    std::string_view text = records.Text(records.records[i]);
    if (Short(text)) continue;
    bool reverse;
    batch.keys[i] = CanonicalKey(text, &reverse);
    batch.reverse[i] = reverse;
  }
}

// A piece of FASTA (it starts at a header, where a refused input's piece
// does not) whose records would be written as FASTQ.
bool FastaForFastq(const KeyedBatch& batch, const MergeOptions& options, InputRole role) {
  return role == InputRole::kMerged && options.output_format == SequenceFormat::kFastq &&
         batch.format == SequenceFormat::kFasta && batch.Piece().starts_with('>');
}

}  // namespace

void ParseAndKey(KeyedBatch& batch, const MergeOptions& options, std::string_view label, InputRole role) {
  RecordBatch& records = batch.records;
  if (FastaForFastq(batch, options, role)) {
    records.Clear();
    batch.keys.clear();
    batch.reverse.clear();
    try {
      Fail(msg::kFastaForFastq, label, msg::kWhyFastaForFastq);
    } catch (const VemoFailure& failure) {
      batch.failure = failure;
    }
    return;
  }
  bool keep_qualities = role == InputRole::kMerged && options.output_format == SequenceFormat::kFastq;
  try {
    std::optional<VemoFailure> failure =
        ParsePiece(records, batch.raw, batch.start, {batch.format, batch.first_line}, options,
                   keep_qualities ? Qualities::kKeep : Qualities::kDrop, label);
    if (failure) batch.failure = failure;
  } catch (const std::bad_alloc&) {
    batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
  try {
    KeyRecords(batch, options.revcomp);
  } catch (const std::bad_alloc&) {
    // Records without keys cannot be decided: the run ends before them.
    records.records.clear();
    batch.keys.clear();
    batch.reverse.clear();
    if (!batch.failure) batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
}

namespace {

// `format` with each "%s" and "%llu" filled by the next of `values`.
std::string FillIn(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  for (size_t at = 0; at < format.size();) {
    size_t hole = format.find('%', at);
    if (hole == std::string_view::npos || value == values.end()) {
      text.append(format.substr(at));
      break;
    }
    text.append(format.substr(at, hole - at));
    size_t width = format.substr(hole, 4) == "%llu" ? 4 : 2;
    text.append(*value++);
    at = hole + width;
  }
  return text;
}

std::string_view WithoutMateMark(std::string_view name, char mate) {
  if (name.size() >= 2 && name[name.size() - 2] == '/' && name.back() == mate) name.remove_suffix(2);
  return name;
}

VemoFailure MatesDiffer(const KeyedBatch& batch, size_t pair, std::string_view label1, std::string_view label2) {
  const RecordBatch::Record& one = batch.records.records[pair];
  const RecordBatch::Record& two = batch.mate.records.records[pair];
  std::string line1 = std::to_string(one.line), line2 = std::to_string(two.line);
  std::string reason = std::string(msg::kWhyMateNames) + "'" + std::string(batch.records.OwnName(one)) + "' and '" +
                       std::string(batch.mate.records.OwnName(two)) + "'" + msg::kWhyMateNamesEnd;
  return VemoFailure(FillIn(msg::kMatesDiffer, {line1, label1, line2, label2}), 1, reason);
}

// Keys every pair by PairKey's rule: the texts it hashes written to
// batch.strands first, each view into room taken at once.
void KeyPairs(KeyedBatch& batch, bool revcomp) {
  const RecordBatch& ones = batch.records;
  const RecordBatch& twos = batch.mate.records;
  size_t count = ones.records.size();
  batch.keys.resize(count);
  batch.reverse.assign(count, false);
  batch.key_texts.resize(count);
  size_t total = 0, longest = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t length = ones.records[i].text_length + 1 + twos.records[i].text_length;
    total += length;
    longest = std::max(longest, length);
  }
  batch.strands.Clear();
  batch.strands.Reserve(total + (revcomp ? longest : 0));
  char* out = batch.strands.data();
  for (size_t i = 0; i < count; ++i) {
    std::string_view one = ones.Text(ones.records[i]), two = twos.Text(twos.records[i]);
    size_t length = one.size() + 1 + two.size();
    if (!revcomp) {
      std::memcpy(out, one.data(), one.size());
      out[one.size()] = '\n';
      std::memcpy(out + one.size() + 1, two.data(), two.size());
    } else {
      // F(m1)\nF(m2) here, F(m2)\nF(m1) right after it: the smaller stays.
      WriteStrand(one, true, out);
      out[one.size()] = '\n';
      WriteStrand(two, true, out + one.size() + 1);
      char* swapped = out + length;
      WriteStrand(two, true, swapped);
      swapped[two.size()] = '\n';
      WriteStrand(one, true, swapped + two.size() + 1);
      if (std::memcmp(swapped, out, length) < 0) {
        std::memcpy(out, swapped, length);
        batch.reverse[i] = true;
      }
    }
    batch.key_texts[i] = {out, length};
    out += length;
  }
  Md5Many(batch.key_texts.data(), count, batch.keys.data());
}

// The first of what ends the run in the batch's pairs (see
// ParseAndKeyPairs), given each mate's parse failure and the splitter's;
// the pairs before it stay.
std::optional<VemoFailure> CheckPairs(KeyedBatch& batch, const std::optional<VemoFailure> (&parsed)[2],
                                      const std::optional<VemoFailure>& split, std::string_view label1,
                                      std::string_view label2) {
  std::vector<RecordBatch::Record>& ones = batch.records.records;
  std::vector<RecordBatch::Record>& twos = batch.mate.records.records;
  size_t counts[2] = {ones.size(), twos.size()};
  size_t pairs = std::min(counts[0], counts[1]);
  std::optional<VemoFailure> failure;
  for (size_t i = 0; i < pairs; ++i) {
    if (WithoutMateMark(batch.records.OwnName(ones[i]), '1') !=
        WithoutMateMark(batch.mate.records.OwnName(twos[i]), '2')) {
      failure = MatesDiffer(batch, i, label1, label2);
      pairs = i;
      break;
    }
  }
  if (!failure && counts[0] != counts[1]) {
    size_t shorter = counts[0] < counts[1] ? 0 : 1;
    std::string_view labels[2] = {label1, label2};
    if (parsed[shorter]) {
      failure = parsed[shorter];
    } else if (split) {
      failure = split;
    } else {
      const RecordBatch::Record& lone = (shorter == 0 ? twos : ones)[pairs];
      failure =
          VemoFailure(FillIn(msg::kMateMissing, {labels[shorter], labels[1 - shorter], std::to_string(lone.line)}), 1,
                      msg::kWhyMateMissing);
    }
  } else if (!failure) {
    failure = parsed[0] ? parsed[0] : parsed[1] ? parsed[1] : split;
  }
  ones.resize(pairs);
  twos.resize(pairs);
  return failure;
}

}  // namespace

void ParseAndKeyPairs(KeyedBatch& batch, const MergeOptions& options, std::string_view label1, std::string_view label2,
                      InputRole role) {
  Qualities qualities = role == InputRole::kMerged && options.output_format == SequenceFormat::kFastq
                            ? Qualities::kKeep
                            : Qualities::kDrop;
  std::optional<VemoFailure> split = std::move(batch.failure);
  batch.failure.reset();
  std::optional<VemoFailure> parsed[2];
  try {
    struct Mate {
      RecordBatch& records;
      ByteBuffer& raw;
      size_t& start;
      PieceOf piece;
      std::string_view label;
    } mates[2] = {
        {batch.records, batch.raw, batch.start, {batch.format, batch.first_line, FastaRecords::kEveryHeader}, label1},
        {batch.mate.records,
         batch.mate.raw,
         batch.mate.start,
         {batch.mate.format, batch.mate.first_line, FastaRecords::kEveryHeader},
         label2}};
    for (size_t m = 0; m < 2; ++m) {
      Mate& mate = mates[m];
      std::string_view piece(mate.raw.data() + mate.start, mate.raw.size() - mate.start);
      bool fasta = mate.piece.format == SequenceFormat::kFasta && piece.starts_with('>');
      if (fasta && qualities == Qualities::kKeep) {
        mate.records.Clear();
        try {
          Fail(msg::kFastaForFastq, mate.label, msg::kWhyFastaForFastq);
        } catch (const VemoFailure& failure) {
          parsed[m] = failure;
        }
        continue;
      }
      parsed[m] = ParsePiece(mate.records, mate.raw, mate.start, mate.piece, options, qualities, mate.label);
      if (!fasta) continue;
      std::vector<RecordBatch::Record>& records = mate.records.records;
      const std::vector<uint64_t>& lines = batch.header_lines[m];
      for (size_t i = 0; i < records.size() && i < lines.size(); ++i) records[i].line = lines[i];
    }
    batch.failure = CheckPairs(batch, parsed, split, label1, label2);
    KeyPairs(batch, options.revcomp);
  } catch (const std::bad_alloc&) {
    batch.records.records.clear();
    batch.mate.records.records.clear();
    batch.keys.clear();
    batch.reverse.clear();
    batch.failure = MemoryFailure(MemoryPlace::kSequences);
  }
}
