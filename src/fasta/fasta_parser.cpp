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
      case LineState::kHeaderRest:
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
    if (c == '\n' || c == '\0') {
      EndHeaderLine();
      state_ = c == '\n' ? LineState::kStart : LineState::kSkip;  // a NUL drops the rest of its line
      return p + 1;
    }
    if (state_ == LineState::kHeaderRest) {
      const char* stop = p;
      while (stop < end && *stop != '\n' && *stop != '\0') ++stop;
      header_.append(p, stop);
      p = stop - 1;
      continue;
    }
    if (state_ == LineState::kHeaderBlank) {
      if (IsBlank(c)) {
        if (keep_headers_) line_blanks_.push_back(c);
        continue;
      }
      name_.clear();
      name_known_ = true;
      stored_in_ = nullptr;
      state_ = LineState::kHeaderName;
      if (keep_headers_) header_.assign(line_blanks_);
    }
    if (IsBlank(c)) {
      if (!keep_headers_) {
        state_ = LineState::kSkip;  // the description is dropped
        return p + 1;
      }
      state_ = LineState::kHeaderRest;
      header_.push_back(c);
      continue;
    }
    const char* word_end = p;
    while (word_end < end && !IsBlank(*word_end) && *word_end != '\0') ++word_end;
    name_.append(p, word_end);
    if (keep_headers_) header_.append(p, word_end);
    p = word_end - 1;
  }
  return p;
}

void FastaParser::EndHeaderLine() {
  line_blanks_.clear();
  if (!keep_headers_ || state_ == LineState::kHeaderBlank) return;  // no word: the header stays
  while (!header_.empty() && header_.back() == '\r') header_.pop_back();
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
  if (state_ == LineState::kHeaderBlank || state_ == LineState::kHeaderName || state_ == LineState::kHeaderRest)
    EndHeaderLine();
  CloseRecord(batch);
  state_ = LineState::kStart;
  if (name_known_) {
    batch.has_last_name = true;
    StoreName(batch, batch.last_name_offset, batch.last_header_offset);
    batch.last_name_length = name_.size();
    batch.last_header_length = header_.size();
  }
}

void FastaParser::StartRecord(RecordBatch& batch) {
  in_record_ = true;
  record_start_ = batch.arena.size();
}

// Many records may share one name (bare headers keep the name before them):
// it is copied into the batch once, not once per record.
void FastaParser::StoreName(RecordBatch& batch, size_t& name_offset, size_t& header_offset) {
  bool stored = stored_in_ == &batch && stored_name_ + name_.size() <= batch.names.size() &&
                stored_header_ + header_.size() <= batch.names.size();
  if (!stored) {
    stored_in_ = &batch;
    stored_name_ = batch.names.size();
    batch.names.Append(name_);
    stored_header_ = batch.names.size();
    batch.names.Append(header_);
  }
  name_offset = stored_name_;
  header_offset = stored_header_;
}

void FastaParser::CloseRecord(RecordBatch& batch) {
  if (!in_record_) return;
  in_record_ = false;
  RecordBatch::Record record{record_start_, batch.arena.size() - record_start_, 0, name_.size(), !name_known_};
  StoreName(batch, record.name_offset, record.header_offset);
  record.header_length = header_.size();
  batch.records.push_back(record);
}

void FastaParser::EndSequenceLine(RecordBatch& batch) {
  size_t size = batch.arena.size();
  while (size > line_start_ && batch.arena.data()[size - 1] == '\r') --size;
  batch.arena.Truncate(size);
}
