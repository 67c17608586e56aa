/*
 * Splits FASTA bytes, fed in blocks cut anywhere, into records whose text and name both lie in the
 * batch's arena. The line state outlives each call, so a header or a sequence line may span
 * blocks. Text goes straight into the arena, while the name waits in the parser until its record
 * closes. The offsets kept between calls point into that arena, so ContinueIn() has to come before
 * a change of batch, and EndInput() after the last block.
 */
#include "fasta_parser.h"

#include <cstring>

namespace {

// The C locale's isspace, without the locale lookup.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void FastaParser::Feed(const char* p, size_t length, RecordBatch& batch) {
  const char* end = p + length;
  while (p < end) {
    switch (state_) {
      case LineState::kStart:
        if (*p == '>') {
          CloseRecord(batch);
          state_ = LineState::kHeaderBlank;
          ++p;
        } else {
          // A record opens at the first line after a header, not at the header itself; later lines
          // join it.
          if (!in_record_) StartRecord(batch);
          line_start_ = batch.arena.size();
          state_ = LineState::kSequence;
        }
        break;
      case LineState::kHeaderBlank:
      case LineState::kHeaderName:
        p = FeedHeader(p, end);
        break;
      case LineState::kSequence:
        p = FeedSequence(p, end, batch);
        break;
      case LineState::kSkip: {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (newline == nullptr) return;
        state_ = LineState::kStart;
        p = newline + 1;
        break;
      }
    }
  }
}

const char* FastaParser::FeedHeader(const char* p, const char* end) {
  for (; p < end; ++p) {
    char c = *p;
    if (c == '\n') {
      state_ = LineState::kStart;
      return p + 1;
    }
    if (c == '\0') {
      state_ = LineState::kSkip;
      return p + 1;
    }
    if (state_ == LineState::kHeaderBlank) {
      if (IsBlank(c)) continue;
      name_.clear();
      state_ = LineState::kHeaderName;
    }
    if (IsBlank(c)) {
      state_ = LineState::kSkip;  // the description is dropped
      return p + 1;
    }
    const char* word_end = p;
    while (word_end < end && !IsBlank(*word_end) && *word_end != '\0') ++word_end;
    name_.append(p, word_end);
    // The loop's ++p then lands on the byte that ended the word, so the checks above handle it.
    p = word_end - 1;
  }
  return p;
}

const char* FastaParser::FeedSequence(const char* p, const char* end, RecordBatch& batch) {
  const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
  const char* stop = newline != nullptr ? newline : end;
  // Searched only up to the newline, so a NUL in a later line does not cut this one.
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', stop - p));
  batch.arena.Append(p, (nul != nullptr ? nul : stop) - p);
  if (nul != nullptr) {
    EndSequenceLine(batch);
    state_ = LineState::kSkip;
    return nul + 1;
  }
  if (newline == nullptr) return end;
  EndSequenceLine(batch);
  state_ = LineState::kStart;
  return newline + 1;
}

void FastaParser::EndInput(RecordBatch& batch) {
  if (state_ == LineState::kSequence) EndSequenceLine(batch);
  CloseRecord(batch);
  state_ = LineState::kStart;
}

// Carries the unfinished text to the front of `next`. With a record starting at 100 and its line
// at 120, the line start becomes 20.
void FastaParser::ContinueIn(RecordBatch& done, RecordBatch& next) {
  size_t start = in_record_ ? record_start_ : done.arena.size();
  if (&done == &next) {
    next.arena.Drop(start);
  } else {
    next.arena.Clear();
    next.arena.Append(done.arena.data() + start, done.arena.size() - start);
    done.arena.Truncate(start);
  }
  next.records.clear();
  // Outside a record the line start may be stale and below `start`; subtracting would wrap around.
  line_start_ -= line_start_ >= start ? start : line_start_;
  record_start_ = 0;
}

void FastaParser::StartRecord(RecordBatch& batch) {
  in_record_ = true;
  record_start_ = batch.arena.size();
}

void FastaParser::CloseRecord(RecordBatch& batch) {
  if (!in_record_) return;
  in_record_ = false;
  size_t text_length = batch.arena.size() - record_start_;
  // The name follows its text: 8 bytes at 0 named "seq1" give {0, 8, 8, 4}.
  size_t name_offset = batch.arena.size();
  batch.arena.Append(name_);
  batch.records.push_back({record_start_, text_length, name_offset, name_.size()});
}

// Trims in the arena, not the block, since carriage returns may have come in earlier blocks.
void FastaParser::EndSequenceLine(RecordBatch& batch) {
  size_t size = batch.arena.size();
  while (size > line_start_ && batch.arena.data()[size - 1] == '\r') --size;
  batch.arena.Truncate(size);
}
