#include "fasta/fastq_parser.h"

#include <cstring>

namespace {

// The C locale's isspace, without the locale lookup.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* FindNewline(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, '\n', end - p));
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

VemoFailure MalformedFastqFailure(std::string_view file, uint64_t line) {
  std::string text = msg::kMalformedFastq;
  size_t name = text.find("%s");
  text.replace(name, 2, file);
  text.replace(text.find("%llu", name + file.size()), 4, std::to_string(line));
  return VemoFailure{text, 1};
}

// The grammar's steps, for either policy.

template <class Policy>
void FastqGrammar::Feed(const char* p, size_t length, Policy& policy) {
  if (state_ == State::kMalformed || length == 0) return;  // `p` may be null then
  const char* end = p + length;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', length));
  const char* stop = nul != nullptr ? nul : end;
  while (p < stop) p = Step(p, stop, policy);
  if (nul != nullptr && state_ != State::kMalformed) Fail(line_);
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
          policy.RecordStarts(p, line_);
          state_ = State::kHeaderBlank;
          return p + 1;
        } else {
          Fail(line_);
          return end;
        }
      }
      return p;
    case State::kHeaderBlank:
      for (; p < end; ++p) {
        if (*p == '\n') {  // a header without a name
          Fail(line_);
          return end;
        }
        if (!IsBlank(*p)) {
          state_ = Policy::kKeepsNames ? State::kHeaderName : State::kHeaderRest;
          return p;
        }
      }
      return p;
    case State::kHeaderName: {
      const char* word_end = p;
      while (word_end < end && !IsBlank(*word_end)) ++word_end;
      policy.AddToName(p, word_end);
      if (word_end < end) state_ = State::kHeaderRest;
      return word_end;
    }
    case State::kHeaderRest: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;  // the description is dropped
      ++line_;
      policy.HeaderEnds();
      state_ = State::kSequenceStart;
      return newline + 1;
    }
    case State::kSequenceStart:
      if (*p == '+') {
        quality_needed_ = policy.SequenceLength();
        state_ = State::kPlus;
        return p + 1;
      }
      if (*p == '@') {  // the "+" line is missing
        Fail(line_);
        return end;
      }
      policy.SequenceLineStarts();
      state_ = State::kSequence;
      return p;
    case State::kSequence:
      return FollowSequence(p, end, policy);
    case State::kPlus: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;
      ++line_;
      quality_seen_ = quality_line_ = quality_returns_ = 0;
      if (quality_needed_ == 0) {
        EndRecord(policy);
      } else {
        state_ = State::kQuality;
      }
      return newline + 1;
    }
    case State::kQuality: {
      const char* newline = FindNewline(p, end);
      CountLine(p, newline != nullptr ? newline : end, quality_line_, quality_returns_);
      if (newline == nullptr) return end;
      EndQualityLine(policy);
      if (state_ == State::kMalformed) return end;
      ++line_;
      return newline + 1;
    }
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
    const char* newline = FindNewline(p, end);
    sink.Add(p, newline != nullptr ? newline : end);
    if (newline == nullptr) {
      p = end;
      break;
    }
    sink.EndLine();
    ++line_;
    p = newline + 1;
    if (p == end || *p == '+' || *p == '@') {
      state_ = State::kSequenceStart;
      break;
    }
    sink.NextLine();
  }
  policy.CloseSequence(sink);
  return p;
}

template <class Policy>
void FastqGrammar::EndQualityLine(Policy& policy) {
  size_t bytes = quality_line_ - quality_returns_;
  quality_line_ = quality_returns_ = 0;
  if (bytes == 0) {  // the quality stops short of the sequence
    Fail(line_);
    return;
  }
  quality_seen_ += bytes;
  if (quality_seen_ > quality_needed_) {
    Fail(line_);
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
      if (quality_needed_ != 0) {
        Fail(record_line_);
        return;
      }
      EndRecord(policy);  // an empty sequence needs no quality line
      break;
    case State::kQuality:
      if (quality_line_ > quality_returns_) {
        EndQualityLine(policy);  // the last line, without its newline
        if (state_ == State::kBetween) break;
        if (state_ == State::kMalformed) return;
      }
      Fail(record_line_);
      return;
    default:
      Fail(record_line_);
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

void FastqGrammar::Fail(uint64_t line) {
  state_ = State::kMalformed;
  malformed_line_ = line;
}

// Builds the records in the batch: the name kept, the sequence lines copied
// into the arena.
class FastqParser::Builder {
 public:
  static constexpr bool kKeepsNames = true;

  Builder(FastqParser& parser, RecordBatch& batch) : parser_(parser), batch_(batch) {}

  void RecordStarts(const char*, uint64_t) { parser_.name_.clear(); }
  void AddToName(const char* begin, const char* end) { parser_.name_.append(begin, end); }
  void HeaderEnds() {
    parser_.name_known_ = true;
    parser_.record_start_ = batch_.arena.size();
  }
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

  size_t SequenceLength() const { return batch_.arena.size() - parser_.record_start_; }
  void RecordEnds() {
    std::string& name = parser_.name_;
    size_t name_offset = batch_.names.size();
    batch_.names.Append(name);
    batch_.records.push_back(
        {parser_.record_start_, batch_.arena.size() - parser_.record_start_, name_offset, name.size(), false});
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
  if (name_known_) {
    batch.has_last_name = true;
    batch.last_name_offset = batch.names.size();
    batch.last_name_length = name_.size();
    batch.names.Append(name_);
  }
}

void FastqParser::ThrowIfMalformed() const {
  if (grammar_.Malformed()) throw MalformedFastq{grammar_.MalformedLine()};
}

// Notes where records start, and counts the sequence bytes that the quality
// must match.
class FastqBoundaries::Finder {
 public:
  static constexpr bool kKeepsNames = false;

  // `block` is where the bytes of this Feed() start, to tell offsets.
  Finder(FastqBoundaries& boundaries, const char* block, std::vector<FastqStart>& starts)
      : boundaries_(boundaries), block_(block), starts_(starts) {}

  void RecordStarts(const char* at, uint64_t line) {
    starts_.push_back({boundaries_.offset_ + static_cast<uint64_t>(at - block_), line});
  }
  void AddToName(const char*, const char*) {}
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
