#include "fasta/fasta_parser.h"

#include <cstring>

namespace {

// The C locale's isspace, without the locale lookup.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void FastaParser::Feed(const char* p, size_t length, RecordBatch& batch) {
  if (length == 0) return;  // `p` may be null then
  const char* end = p + length;
  // Lines are searched for NUL only when the block holds one (rarely).
  bool may_hold_nul = std::memchr(p, '\0', length) != nullptr;
  while (p < end) {
    switch (state_) {
      case LineState::kStart:
        if (*p == '>') {
          CloseRecord(batch);
          state_ = LineState::kHeaderBlank;
          ++p;
        } else {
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
        p = FeedSequence(p, end, batch, may_hold_nul);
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
      name_known_ = true;
      state_ = LineState::kHeaderName;
    }
    if (IsBlank(c)) {
      state_ = LineState::kSkip;  // the description is dropped
      return p + 1;
    }
    const char* word_end = p;
    while (word_end < end && !IsBlank(*word_end) && *word_end != '\0') ++word_end;
    name_.append(p, word_end);
    p = word_end - 1;
  }
  return p;
}

// Copies sequence lines until a header, the end of the block or a NUL; runs
// of sequence lines stay in this loop.
const char* FastaParser::FeedSequence(const char* p, const char* end, RecordBatch& batch, bool may_hold_nul) {
  ByteBuffer& arena = batch.arena;
  arena.Reserve(end - p);  // at most all the rest is sequence
  char* const base = arena.data();
  char* out = arena.end();
  char* line = base + line_start_;
  for (;;) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = newline != nullptr ? newline : end;
    const char* nul = may_hold_nul ? static_cast<const char*>(std::memchr(p, '\0', stop - p)) : nullptr;
    if (nul != nullptr) stop = nul;
    std::memmove(out, p, stop - p);  // in place, `out` trails `p`
    out += stop - p;
    if (nul == nullptr && newline == nullptr) {
      p = end;
      break;
    }
    while (out > line && out[-1] == '\r') --out;  // the line has ended
    if (nul != nullptr) {
      state_ = LineState::kSkip;
      p = nul + 1;
      break;
    }
    p = newline + 1;
    if (p == end || *p == '>') {
      state_ = LineState::kStart;
      break;
    }
    line = out;
  }
  line_start_ = line - base;
  arena.Resize(out - base);
  return p;
}

void FastaParser::EndInput(RecordBatch& batch) {
  if (state_ == LineState::kSequence) EndSequenceLine(batch);
  CloseRecord(batch);
  state_ = LineState::kStart;
  if (name_known_) {
    batch.has_last_name = true;
    batch.last_name_offset = batch.names.size();
    batch.last_name_length = name_.size();
    batch.names.Append(name_);
  }
}

void FastaParser::StartRecord(RecordBatch& batch) {
  in_record_ = true;
  record_start_ = batch.arena.size();
}

void FastaParser::CloseRecord(RecordBatch& batch) {
  if (!in_record_) return;
  in_record_ = false;
  size_t text_length = batch.arena.size() - record_start_;
  size_t name_offset = batch.names.size();
  batch.names.Append(name_);
  batch.records.push_back({record_start_, text_length, name_offset, name_.size(), !name_known_});
}

void FastaParser::EndSequenceLine(RecordBatch& batch) {
  size_t size = batch.arena.size();
  while (size > line_start_ && batch.arena.data()[size - 1] == '\r') --size;
  batch.arena.Truncate(size);
}
