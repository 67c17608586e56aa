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

SequenceFormat SniffFormat(std::string_view start) {
  return !start.empty() && start[0] == '@' ? SequenceFormat::kFastq : SequenceFormat::kFasta;
}

void FastqParser::Feed(const char* p, size_t length, RecordBatch& batch) {
  if (failed_) throw MalformedFastq{failed_line_};
  if (length == 0) return;  // `p` may be null then
  const char* end = p + length;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', length));
  const char* stop = nul != nullptr ? nul : end;
  while (p < stop) p = Step(p, stop, batch);
  if (nul != nullptr) Malformed(line_);
}

const char* FastqParser::Step(const char* p, const char* end, RecordBatch& batch) {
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
          state_ = State::kHeaderBlank;
          return p + 1;
        } else {
          Malformed(line_);
        }
      }
      return p;
    case State::kHeaderBlank:
      for (; p < end; ++p) {
        if (*p == '\n') Malformed(line_);  // a header without a name
        if (!IsBlank(*p)) {
          name_.clear();
          state_ = State::kHeaderName;
          return p;
        }
      }
      return p;
    case State::kHeaderName: {
      const char* word_end = p;
      while (word_end < end && !IsBlank(*word_end)) ++word_end;
      name_.append(p, word_end);
      if (word_end < end) state_ = State::kHeaderRest;
      return word_end;
    }
    case State::kHeaderRest: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;  // the description is dropped
      ++line_;
      name_known_ = true;
      record_start_ = batch.arena.size();
      state_ = State::kSequenceStart;
      return newline + 1;
    }
    case State::kSequenceStart:
      if (*p == '+') {
        quality_needed_ = batch.arena.size() - record_start_;
        state_ = State::kPlus;
        return p + 1;
      }
      if (*p == '@') Malformed(line_);  // the "+" line is missing
      line_start_ = batch.arena.size();
      state_ = State::kSequence;
      return p;
    case State::kSequence:
      return CopySequence(p, end, batch);
    case State::kPlus: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;
      ++line_;
      quality_seen_ = quality_line_ = quality_returns_ = 0;
      if (quality_needed_ == 0) {
        CloseRecord(batch);
      } else {
        state_ = State::kQuality;
      }
      return newline + 1;
    }
    case State::kQuality: {
      const char* newline = FindNewline(p, end);
      CountLine(p, newline != nullptr ? newline : end, quality_line_, quality_returns_);
      if (newline == nullptr) return end;
      EndQualityLine(batch);
      ++line_;
      return newline + 1;
    }
  }
  return end;
}

// Copies sequence lines until one that may end them, or the end of the
// block; runs of sequence lines stay in this loop.
const char* FastqParser::CopySequence(const char* p, const char* end, RecordBatch& batch) {
  ByteBuffer& arena = batch.arena;
  arena.Reserve(end - p);  // at most all the rest is sequence
  char* const base = arena.data();
  char* out = arena.end();
  char* line = base + line_start_;
  for (;;) {
    const char* newline = FindNewline(p, end);
    const char* stop = newline != nullptr ? newline : end;
    std::memmove(out, p, stop - p);  // in place, `out` trails `p`
    out += stop - p;
    if (newline == nullptr) {
      p = end;
      break;
    }
    while (out > line && out[-1] == '\r') --out;  // the line has ended
    ++line_;
    p = newline + 1;
    if (p == end || *p == '+' || *p == '@') {
      state_ = State::kSequenceStart;
      break;
    }
    line = out;
  }
  line_start_ = line - base;
  arena.Resize(out - base);
  return p;
}

void FastqParser::EndQualityLine(RecordBatch& batch) {
  size_t bytes = quality_line_ - quality_returns_;
  quality_line_ = quality_returns_ = 0;
  if (bytes == 0) Malformed(line_);  // the quality stops short of the sequence
  quality_seen_ += bytes;
  if (quality_seen_ > quality_needed_) Malformed(line_);
  if (quality_seen_ == quality_needed_) CloseRecord(batch);
}

void FastqParser::EndInput(RecordBatch& batch) {
  if (failed_) throw MalformedFastq{failed_line_};
  switch (state_) {
    case State::kBetween:
      break;
    case State::kPlus:
      if (quality_needed_ != 0) Malformed(record_line_);
      CloseRecord(batch);  // an empty sequence needs no quality line
      break;
    case State::kQuality:
      if (quality_line_ > quality_returns_) {
        EndQualityLine(batch);  // the last line, without its newline
        if (state_ == State::kBetween) break;
      }
      Malformed(record_line_);
    default:
      Malformed(record_line_);
  }
  line_ = 1;
  carriage_return_ = false;
  if (name_known_) {
    batch.has_last_name = true;
    batch.last_name_offset = batch.names.size();
    batch.last_name_length = name_.size();
    batch.names.Append(name_);
  }
}

void FastqParser::CloseRecord(RecordBatch& batch) {
  size_t name_offset = batch.names.size();
  batch.names.Append(name_);
  batch.records.push_back({record_start_, batch.arena.size() - record_start_, name_offset, name_.size(), false});
  state_ = State::kBetween;
  carriage_return_ = false;
}

void FastqParser::Malformed(uint64_t line) {
  failed_ = true;
  failed_line_ = line;
  throw MalformedFastq{line};
}

void FastqBoundaries::Feed(const char* bytes, size_t length, std::vector<FastqStart>& starts) {
  if (length == 0) return;
  const char* p = bytes;
  const char* end = bytes + length;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', length));
  const char* stop = nul != nullptr ? nul : end;
  while (p < stop && state_ != State::kMalformed) p = Step(p, stop, bytes, starts);
  if (nul != nullptr) state_ = State::kMalformed;
  offset_ += length;
}

const char* FastqBoundaries::Step(const char* p, const char* end, const char* block, std::vector<FastqStart>& starts) {
  switch (state_) {
    case State::kBetween:
      for (; p < end; ++p) {
        if (*p == '\n') {
          ++line_;
          carriage_return_ = false;
        } else if (*p == '\r') {
          carriage_return_ = true;
        } else if (*p == '@' && !carriage_return_) {
          starts.push_back({offset_ + static_cast<uint64_t>(p - block), line_});
          state_ = State::kHeaderBlank;
          return p + 1;
        } else {
          state_ = State::kMalformed;
          return end;
        }
      }
      return p;
    case State::kHeaderBlank:
      for (; p < end; ++p) {
        if (*p == '\n') {
          state_ = State::kMalformed;
          return end;
        }
        if (!IsBlank(*p)) {
          state_ = State::kHeaderRest;
          return p;
        }
      }
      return p;
    case State::kHeaderRest: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;
      ++line_;
      sequence_ = 0;
      state_ = State::kSequenceStart;
      return newline + 1;
    }
    case State::kSequenceStart:
      if (*p == '+') {
        state_ = State::kPlus;
        return p + 1;
      }
      if (*p == '@') {
        state_ = State::kMalformed;
        return end;
      }
      line_bytes_ = line_returns_ = 0;
      state_ = State::kSequence;
      return p;
    case State::kSequence: {
      const char* newline = FindNewline(p, end);
      CountLine(p, newline != nullptr ? newline : end, line_bytes_, line_returns_);
      if (newline == nullptr) return end;
      sequence_ += line_bytes_ - line_returns_;
      ++line_;
      state_ = State::kSequenceStart;
      return newline + 1;
    }
    case State::kPlus: {
      const char* newline = FindNewline(p, end);
      if (newline == nullptr) return end;
      ++line_;
      quality_seen_ = line_bytes_ = line_returns_ = 0;
      if (sequence_ == 0) {
        state_ = State::kBetween;
        carriage_return_ = false;
      } else {
        state_ = State::kQuality;
      }
      return newline + 1;
    }
    case State::kQuality: {
      const char* newline = FindNewline(p, end);
      CountLine(p, newline != nullptr ? newline : end, line_bytes_, line_returns_);
      if (newline == nullptr) return end;
      EndQualityLine();
      if (state_ == State::kMalformed) return end;
      ++line_;
      return newline + 1;
    }
    case State::kMalformed:
      break;
  }
  return end;
}

void FastqBoundaries::EndQualityLine() {
  size_t bytes = line_bytes_ - line_returns_;
  line_bytes_ = line_returns_ = 0;
  if (bytes == 0 || quality_seen_ + bytes > sequence_) {
    state_ = State::kMalformed;
    return;
  }
  quality_seen_ += bytes;
  if (quality_seen_ == sequence_) {
    state_ = State::kBetween;
    carriage_return_ = false;
  }
}

void FastqBoundaries::EndInput() { *this = FastqBoundaries(); }
