#include "fasta/fastq_parser.h"

#include <algorithm>
#include <cstring>

#include "fasta/header_word.h"
#include "fasta/input_lead.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* FindNewline(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, '\n', end - p));
}

#if defined(__SSE2__)
// The bytes of the 32 at `p` that are below `limit` as signed bytes (those
// from 0x80 up among them), one bit each.
inline unsigned Below(const char* p, __m128i limit) {
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(low, limit))) |
         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(high, limit))) << 16;
}
#endif

// The first newline, space or tab at or after `p`, or `end`: where a
// sequence line ends or is malformed. Each 32 bytes are tested with one
// compare a vector, which finds every control byte and blank (and the
// bytes from 0x80 up), a superset of the three told apart only where it
// hits: a vector then costs what it costs memchr to find the newline.
inline const char* SequenceStop(const char* p, const char* end) {
  auto stops = [](char c) { return c == '\n' || c == ' ' || c == '\t'; };
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8('!');
  for (; end - p >= 32; p += 32) {
    for (unsigned mask = Below(p, limit); mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (stops(*at)) return at;
    }
  }
#endif
  while (p < end && !stops(*p)) ++p;
  return p;
}

// The first byte at or after `p` outside "!" to "~", a newline among them,
// or `end`: where a quality line ends or may be malformed. With one added,
// the bytes of that range are the signed bytes from '"' to 0x7f, the
// others below '"': one add and one compare a vector.
inline const char* QualityStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  const __m128i limit = _mm_set1_epi8('"');
  for (; end - p >= 32; p += 32) {
    __m128i low = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one);
    __m128i high = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), one);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(low, limit))) |
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(high, limit))) << 16;
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  while (p < end && *p >= '!' && *p <= '~') ++p;
  return p;
}

// Adds the bytes [p, end) of a line to the count of its bytes and of the
// carriage returns at its end.
void CountLine(const char* p, const char* end, size_t& bytes, size_t& returns) {
  size_t length = end - p;
  if (length == 0) return;
  size_t trailing = 0;
  while (trailing < length && end[-1 - static_cast<ptrdiff_t>(trailing)] == '\r') ++trailing;
  returns = trailing == length ? returns + length : trailing;
  bytes += length;
}

}  // namespace

const char* FastqFaultText(FastqFault fault) {
  switch (fault) {
    case FastqFault::kNotARecordStart:
      return "a line other than a header where a record should start";
    case FastqFault::kNoName:
      return "the header has no name";
    case FastqFault::kMissingPlus:
      return "a sequence line starts with '@': the + line is missing";
    case FastqFault::kBlankInSequence:
      return "the sequence line holds a space or a tab";
    case FastqFault::kPlusDiffers:
      return "the + line's text differs from the header's";
    case FastqFault::kEmptyQualityLine:
      return "an empty quality line: the quality is shorter than the sequence";
    case FastqFault::kBadQuality:
      return "the quality line holds a byte outside ! to ~";
    case FastqFault::kQualityTooLong:
      return "the quality is longer than the sequence";
    case FastqFault::kNul:
      return "a NUL byte";
    case FastqFault::kCutShort:
      break;
  }
  return "the record is cut short by the end of the file";
}

VemoFailure MalformedFastqFailure(std::string_view file, const MalformedFastq& malformed) {
  return VemoFailure{FileAndLine(msg::kMalformedFastq, file, malformed.line), 1, FastqFaultText(malformed.fault)};
}

// The grammar's steps, for either policy.

template <class Policy>
void FastqGrammar::Feed(const char* p, size_t length, Policy& policy) {
  if (state_ == State::kMalformed || length == 0) return;  // `p` may be null then
  const char* end = p + length;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', length));
  const char* stop = nul != nullptr ? nul : end;
  while (p < stop) p = Step(p, stop, policy);
  if (nul != nullptr && state_ != State::kMalformed) Fail(line_, FastqFault::kNul);
  if (header_in_block_) {  // the block may go before the record ends
    own_.assign(header_);
    header_ = own_;
    header_in_block_ = false;
  }
}

// Inlined into Feed(), whose loop calls it once per line or two: as a call
// of its own it makes the parser run half as many instructions again.
template <class Policy>
[[gnu::always_inline]] inline const char* FastqGrammar::Step(const char* p, const char* end, Policy& policy) {
  switch (state_) {
    case State::kBetween:
      for (; p < end; ++p) {
        if (*p == '\n') {
          ++line_;
          carriage_return_ = false;
        } else if (*p == '\r') {
          carriage_return_ = true;
        } else if (*p == '@' && !carriage_return_) {
          record_line_ = line_;
          own_.clear();
          header_in_block_ = false;
          policy.RecordStarts(p, line_);
          state_ = State::kHeader;
          return p + 1;
        } else {
          Fail(line_, FastqFault::kNotARecordStart);
          return end;
        }
      }
      return p;
    case State::kHeader:
      return FollowHeader(p, end, policy);
    case State::kSequenceStart:
      if (*p == '+') {
        quality_needed_ = policy.SequenceLength();
        plus_bytes_ = plus_returns_ = 0;
        plus_differs_ = false;
        state_ = State::kPlus;
        return p + 1;
      }
      if (*p == '@') {
        Fail(line_, FastqFault::kMissingPlus);
        return end;
      }
      policy.SequenceLineStarts();
      state_ = State::kSequence;
      return p;
    case State::kSequence:
      return FollowSequence(p, end, policy);
    case State::kPlus: {
      // Mostly "+" alone: its newline is the next byte.
      const char* newline = *p == '\n' ? p : FindNewline(p, end);
      FollowPlus(p, newline != nullptr ? newline : end);
      if (newline == nullptr) return end;
      if (!PlusMatches()) {
        Fail(line_, FastqFault::kPlusDiffers);
        return end;
      }
      ++line_;
      quality_seen_ = quality_line_ = quality_returns_ = 0;
      if (quality_needed_ == 0) {
        EndRecord(policy);
      } else {
        state_ = State::kQuality;
      }
      return newline + 1;
    }
    case State::kQuality:
      return FollowQuality(p, end, policy);
    case State::kMalformed:
      break;
  }
  return end;
}

// Gives the policy's sink sequence lines until one that may end them, or
// the end of the block: runs of sequence lines stay in this loop, and the
// sink in registers.
template <class Policy>
const char* FastqGrammar::FollowSequence(const char* p, const char* end, Policy& policy) {
  auto sink = policy.OpenSequence(end - p);  // at most all the rest is sequence
  for (;;) {
    const char* stop = SequenceStop(p, end);
    sink.Add(p, stop);
    if (stop == end) {
      p = end;
      break;
    }
    if (*stop != '\n') {
      Fail(line_, FastqFault::kBlankInSequence);
      p = end;
      break;
    }
    sink.EndLine();
    ++line_;
    p = stop + 1;
    if (p == end || *p == '+' || *p == '@') {
      state_ = State::kSequenceStart;
      break;
    }
    sink.NextLine();
  }
  policy.CloseSequence(sink);
  return p;
}

// Follows a quality line up to its newline or the end of the block,
// counting its bytes; a carriage return may only end it.
template <class Policy>
const char* FastqGrammar::FollowQuality(const char* p, const char* end, Policy& policy) {
  for (;;) {
    const char* stop = QualityStop(p, end);
    if (stop != p) {
      if (quality_returns_ != 0) {  // a carriage return inside the line
        Fail(line_, FastqFault::kBadQuality);
        return end;
      }
      policy.AddQuality(p, stop);
      quality_line_ += stop - p;
    }
    if (stop == end) return end;
    if (*stop == '\n') {
      EndQualityLine(policy);
      if (state_ == State::kMalformed) return end;
      ++line_;
      return stop + 1;
    }
    if (*stop != '\r') {
      Fail(line_, FastqFault::kBadQuality);
      return end;
    }
    ++quality_returns_;
    p = stop + 1;
  }
}

template <class Policy>
void FastqGrammar::EndQualityLine(Policy& policy) {
  size_t bytes = quality_line_;
  quality_line_ = quality_returns_ = 0;
  if (bytes == 0) {  // the quality stops short of the sequence
    Fail(line_, FastqFault::kEmptyQualityLine);
    return;
  }
  quality_seen_ += bytes;
  if (quality_seen_ > quality_needed_) {
    Fail(line_, FastqFault::kQualityTooLong);
    return;
  }
  if (quality_seen_ == quality_needed_) EndRecord(policy);
}

template <class Policy>
void FastqGrammar::EndInput(Policy& policy) {
  switch (state_) {
    case State::kMalformed:
      return;
    case State::kBetween:
      break;
    case State::kPlus:
      if (!PlusMatches()) {  // the last line, without its newline
        Fail(line_, FastqFault::kPlusDiffers);
        return;
      }
      if (quality_needed_ != 0) {
        Fail(record_line_, FastqFault::kCutShort);
        return;
      }
      EndRecord(policy);  // an empty sequence needs no quality line
      break;
    case State::kQuality:
      if (quality_line_ > 0) {
        EndQualityLine(policy);  // the last line, without its newline
        if (state_ == State::kBetween) break;
        if (state_ == State::kMalformed) return;
      }
      Fail(record_line_, FastqFault::kCutShort);
      return;
    default:
      Fail(record_line_, FastqFault::kCutShort);
      return;
  }
  line_ = 1;
  carriage_return_ = false;
}

template <class Policy>
void FastqGrammar::EndRecord(Policy& policy) {
  policy.RecordEnds();
  state_ = State::kBetween;
  carriage_return_ = false;
}

// Follows a header line to its newline. Most lie whole in one block and
// are looked at there: the name found, then the newline; the others are
// gathered into the grammar's copy first.
template <class Policy>
[[gnu::always_inline]] inline const char* FastqGrammar::FollowHeader(const char* p, const char* end, Policy& policy) {
  if (own_.empty()) {
    const char* name = p;
    while (name < end && *name != '\n' && IsBlank(*name)) ++name;
    const char* name_end = name < end && *name != '\n' ? WordEnd<NulEndsWord::kNo>(name, end) : name;
    const char* newline = name_end < end && *name_end == '\n' ? name_end : FindNewline(name_end, end);
    if (newline != nullptr) {
      if (!EndHeader(p, name, name_end, newline, policy)) return end;
      header_in_block_ = !Policy::kCopiesHeader;
      return newline + 1;
    }
  }
  const char* newline = FindNewline(p, end);
  own_.append(p, newline != nullptr ? newline : end);
  if (newline == nullptr) return end;
  const char* line = own_.data();
  const char* line_end = line + own_.size();
  const char* name = line;
  while (name < line_end && IsBlank(*name)) ++name;
  if (!EndHeader(line, name, WordEnd<NulEndsWord::kNo>(name, line_end), line_end, policy)) return end;
  header_in_block_ = false;
  return newline + 1;
}

// The header's line [line, newline) is complete, its name [name, name_end)
// (a word ends at a carriage return): its carriage returns go, and the
// policy keeps it. False if it has no name.
template <class Policy>
bool FastqGrammar::EndHeader(const char* line, const char* name, const char* name_end, const char* newline,
                             Policy& policy) {
  if (name == name_end) {
    Fail(line_, FastqFault::kNoName);
    return false;
  }
  while (newline > line && newline[-1] == '\r') --newline;
  name_start_ = name - line;
  name_length_ = name_end - name;
  header_ = policy.KeepHeader(std::string_view(line, newline - line));
  ++line_;
  policy.HeaderEnds();
  state_ = State::kSequenceStart;
  return true;
}

// Compares the "+" line's bytes [p, end) with the header's, as they come:
// past the header's length only the line end's carriage returns may
// follow.
void FastqGrammar::FollowPlus(const char* p, const char* end) {
  if (p == end) return;
  size_t length = end - p;
  if (!plus_differs_) {
    size_t within = plus_bytes_ < header_.size() ? std::min(length, header_.size() - plus_bytes_) : 0;
    if (within > 0 && std::memcmp(p, header_.data() + plus_bytes_, within) != 0) plus_differs_ = true;
    for (const char* beyond = p + within; beyond < end && !plus_differs_; ++beyond) plus_differs_ = *beyond != '\r';
  }
  CountLine(p, end, plus_bytes_, plus_returns_);
}

bool FastqGrammar::PlusMatches() const {
  size_t text = plus_bytes_ - plus_returns_;
  return text == 0 || (!plus_differs_ && text == header_.size());
}

void FastqGrammar::Fail(uint64_t line, FastqFault fault) {
  state_ = State::kMalformed;
  fault_ = {line, fault};
}

// Builds the records in the batch: the name (and header) kept, the sequence
// lines copied into the arena.
class FastqParser::Builder {
 public:
  // The header goes into the batch's names at once: the name and, if kept,
  // the header are parts of it, and the sequence copied in place may write
  // over the header's bytes in the input.
  static constexpr bool kCopiesHeader = true;

  Builder(FastqParser& parser, RecordBatch& batch) : parser_(parser), batch_(batch) {}

  void RecordStarts(const char*, uint64_t) {}
  std::string_view KeepHeader(std::string_view header) {
    parser_.header_offset_ = batch_.names.size();
    batch_.names.Append(header);
    return batch_.names.View(parser_.header_offset_, header.size());
  }
  void HeaderEnds() { parser_.record_start_ = batch_.arena.size(); }
  void SequenceLineStarts() { parser_.line_start_ = batch_.arena.size(); }

  // Copies into the arena, in place where the bytes lie in it: `out` trails
  // what is read.
  struct Sink {
    char* base;
    char* out;
    char* line;  // where the current line's bytes start
    void Add(const char* begin, const char* end) {
      std::memmove(out, begin, end - begin);
      out += end - begin;
    }
    void EndLine() {
      while (out > line && out[-1] == '\r') --out;
    }
    void NextLine() { line = out; }
  };
  Sink OpenSequence(size_t most) {
    ByteBuffer& arena = batch_.arena;
    arena.Reserve(most);
    char* base = arena.data();
    return {base, arena.end(), base + parser_.line_start_};
  }
  void CloseSequence(const Sink& sink) {
    parser_.line_start_ = sink.line - sink.base;
    batch_.arena.Resize(sink.out - sink.base);
  }

  size_t SequenceLength() {
    parser_.text_length_ = batch_.arena.size() - parser_.record_start_;
    return parser_.text_length_;
  }
  // Copied in place after the text, as the sequence is.
  void AddQuality(const char* begin, const char* end) {
    if (!parser_.keep_qualities_) return;
    ByteBuffer& arena = batch_.arena;
    size_t length = end - begin;
    arena.Reserve(length);
    std::memmove(arena.end(), begin, length);
    arena.Resize(arena.size() + length);
  }
  void RecordEnds() {
    const FastqGrammar& grammar = parser_.grammar_;
    RecordBatch::Record record{parser_.record_start_, parser_.text_length_,
                               parser_.header_offset_ + grammar.NameStart(), grammar.Name().size(), false};
    if (parser_.keep_headers_) {
      record.header_offset = parser_.header_offset_;
      record.header_length = grammar.Header().size();
    }
    if (parser_.keep_qualities_) record.quality_offset = parser_.record_start_ + parser_.text_length_;
    record.line = grammar.RecordLine();
    batch_.records.push_back(record);
    parser_.name_known_ = true;
  }

 private:
  FastqParser& parser_;
  RecordBatch& batch_;
};

void FastqParser::Feed(const char* p, size_t length, RecordBatch& batch) {
  ThrowIfMalformed();
  Builder builder(*this, batch);
  grammar_.Feed(p, length, builder);
  ThrowIfMalformed();
}

void FastqParser::EndInput(RecordBatch& batch) {
  ThrowIfMalformed();
  Builder builder(*this, batch);
  grammar_.EndInput(builder);
  ThrowIfMalformed();
  if (name_known_) {  // the last record's, in the batch's names
    batch.has_last_name = true;
    batch.last_name_offset = header_offset_ + grammar_.NameStart();
    batch.last_name_length = grammar_.Name().size();
    batch.last_header_offset = header_offset_;
    batch.last_header_length = keep_headers_ ? grammar_.Header().size() : 0;
  }
}

void FastqParser::ThrowIfMalformed() const {
  if (grammar_.Malformed()) throw grammar_.Fault();
}

// Notes where records start, and counts the sequence bytes that the quality
// must match.
class FastqBoundaries::Finder {
 public:
  static constexpr bool kCopiesHeader = false;

  // `block` is where the bytes of this Feed() start, to tell offsets.
  Finder(FastqBoundaries& boundaries, const char* block, std::vector<FastqStart>& starts)
      : boundaries_(boundaries), block_(block), starts_(starts) {}

  void RecordStarts(const char* at, uint64_t line) {
    starts_.push_back({boundaries_.offset_ + static_cast<uint64_t>(at - block_), line});
  }
  static std::string_view KeepHeader(std::string_view header) { return header; }
  void HeaderEnds() { boundaries_.sequence_ = 0; }
  void SequenceLineStarts() { boundaries_.line_bytes_ = boundaries_.line_returns_ = 0; }

  struct Sink {
    size_t sequence;
    size_t line_bytes;
    size_t line_returns;
    void Add(const char* begin, const char* end) { CountLine(begin, end, line_bytes, line_returns); }
    void EndLine() { sequence += line_bytes - line_returns; }
    void NextLine() { line_bytes = line_returns = 0; }
  };
  Sink OpenSequence(size_t) const {
    return {boundaries_.sequence_, boundaries_.line_bytes_, boundaries_.line_returns_};
  }
  void CloseSequence(const Sink& sink) {
    boundaries_.sequence_ = sink.sequence;
    boundaries_.line_bytes_ = sink.line_bytes;
    boundaries_.line_returns_ = sink.line_returns;
  }

  size_t SequenceLength() const { return boundaries_.sequence_; }
  static void AddQuality(const char*, const char*) {}
  void RecordEnds() {}

 private:
  FastqBoundaries& boundaries_;
  const char* block_;
  std::vector<FastqStart>& starts_;
};

void FastqBoundaries::Feed(const char* bytes, size_t length, std::vector<FastqStart>& starts) {
  Finder finder(*this, bytes, starts);
  grammar_.Feed(bytes, length, finder);
  offset_ += length;
}

void FastqBoundaries::EndInput() { *this = FastqBoundaries(); }
