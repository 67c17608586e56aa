#include "fasta/fasta_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fasta/header_word.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies the first `n` bytes at `from` to `to`, for n < 16, loading before
// storing: `to` may trail `from` by less than `n`.
inline void CopyShort(char* to, const char* from, size_t n) {
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// Copies bytes from `p` to `out` up to the first newline, or NUL with
// `stop_at_nul`, and returns where it stopped: at that byte or at `end`.
// Sequence lines are short (60 to 150 bytes), so one pass that finds and
// copies beats a memchr and a memmove per line. `out` may trail `p` in the
// same buffer; nothing is stored past the bytes already read.
inline const char* CopyLine(const char* p, const char* end, char*& out, bool stop_at_nul) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_cmpeq_epi8(bytes, newline);
    if (stop_at_nul) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, nul));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) {
      size_t n = __builtin_ctz(mask);
      CopyShort(out, p, n);
      out += n;
      return p + n;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    p += 16;
    out += 16;
  }
#endif
  const char* stop = static_cast<const char*>(std::memchr(p, '\n', end - p));
  if (stop == nullptr) stop = end;
  if (stop_at_nul) {
    const char* zero = static_cast<const char*>(std::memchr(p, '\0', stop - p));
    if (zero != nullptr) stop = zero;
  }
  std::memmove(out, p, stop - p);
  out += stop - p;
  return stop;
}

}  // namespace

void FastaParser::Feed(const char* p, size_t length, RecordBatch& batch) {
  if (length == 0) return;  // `p` may be null then
  const char* end = p + length;
  // Lines are searched for NUL only when the block holds one (rarely).
  bool may_hold_nul = std::memchr(p, '\0', length) != nullptr;
  while (p < end) {
    switch (state_) {
      case LineState::kLead:
        p = lead_.Skip(p, end);
        if (!lead_.Found()) break;
        if (lead_.StartsWith('>')) {
          state_ = LineState::kStart;
          break;
        }
        state_ = LineState::kRefused;
        [[fallthrough]];
      case LineState::kRefused:
        p = lead_.Keep(p, end);
        if (lead_.Kept()) Refuse();
        break;
      case LineState::kStart:
        if (*p == '>') {
          CloseRecord(batch);
          state_ = LineState::kHeaderBlank;
          ++p;
          if (every_header_) {  // its own name, even none
            name_.clear();
            header_.clear();
            name_known_ = true;
            stored_in_ = nullptr;
          }
        } else {
          if (!in_record_) StartRecord(batch);
          line_start_ = batch.arena.size();
          state_ = LineState::kSequence;
        }
        break;
      case LineState::kHeaderBlank:
      case LineState::kHeaderName:
      case LineState::kHeaderRest:
        p = FeedHeader(p, end, batch);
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

const char* FastaParser::FeedHeader(const char* p, const char* end, RecordBatch& batch) {
  for (; p < end; ++p) {
    char c = *p;
    if (c == '\n' || c == '\0') {
      EndHeaderLine();
      if (state_ != LineState::kHeaderBlank) WriteEntryHead(batch);
      if (every_header_) StartRecord(batch);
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
        WriteEntryHead(batch);
        if (every_header_) StartRecord(batch);
        state_ = LineState::kSkip;  // the description is dropped
        return p + 1;
      }
      state_ = LineState::kHeaderRest;
      header_.push_back(c);
      continue;
    }
    const char* word_end = WordEnd<NulEndsWord::kYes>(p, end);
    name_.append(p, word_end);
    if (keep_headers_) header_.append(p, word_end);
    p = word_end - 1;
  }
  return p;
}

void FastaParser::EndHeaderLine() {
  if (every_header_ && keep_headers_ && state_ == LineState::kHeaderBlank) {
    header_.assign(line_blanks_);  // no word, but a line of its own
    while (!header_.empty() && header_.back() == '\r') header_.pop_back();
  }
  line_blanks_.clear();
  if (!keep_headers_ || state_ == LineState::kHeaderBlank) return;  // no word: the header stays
  while (!header_.empty() && header_.back() == '\r') header_.pop_back();
}

// Writes ">", the header and a newline where the arena's content ends, over
// the head a header without a record left there. When the bytes being parsed
// lie in the arena, this never reaches a byte not yet read: the head starts
// at or before the header's ">" and is no longer than its line, and the
// content never runs ahead of the input, as every line written loses its
// newline. A bare header writes none: its record's name may be longer than
// the line.
void FastaParser::WriteEntryHead(RecordBatch& batch) {
  ByteBuffer& arena = batch.arena;
  if (entry_start_ != RecordBatch::kNoEntry) arena.Truncate(entry_start_);
  const std::string& head = keep_headers_ ? header_ : name_;
  entry_start_ = arena.size();
  arena.Reserve(head.size() + 2);
  char* out = arena.end();
  out[0] = '>';
  std::copy(head.begin(), head.end(), out + 1);
  out[head.size() + 1] = '\n';
  arena.Resize(arena.size() + head.size() + 2);
}

// Copies sequence lines until a header, the end of the block or a NUL; runs
// of sequence lines stay in this loop.
const char* FastaParser::FeedSequence(const char* p, const char* end, RecordBatch& batch, bool may_hold_nul) {
  ByteBuffer& arena = batch.arena;
  arena.Reserve(end - p);  // at most all the rest is sequence
  char* const base = arena.data();
  char* out = arena.end();
  char* line = base + line_start_;
  const char* line_in = p;  // where the line's bytes in this block begin
  for (;;) {
    const char* stop = CopyLine(p, end, out, may_hold_nul);
    if (stop == end) {
      p = end;
      break;
    }
    // The line has ended. Its carriage returns are looked for in the output
    // only when the input shows one: the byte before `stop` is still the
    // input's, as the copy never overwrites a byte it has not passed.
    if (stop == line_in || stop[-1] == '\r')
      while (out > line && out[-1] == '\r') --out;
    if (*stop == '\0') {
      state_ = LineState::kSkip;
      p = stop + 1;
      break;
    }
    p = stop + 1;
    if (p == end || *p == '>') {
      state_ = LineState::kStart;
      break;
    }
    line = out;
    line_in = p;
  }
  line_start_ = line - base;
  arena.Resize(out - base);
  return p;
}

void FastaParser::Refuse() const { throw NotAHeader{lead_.Line(), lead_.Start()}; }

void FastaParser::EndInput(RecordBatch& batch) {
  if (state_ == LineState::kRefused) Refuse();
  if (state_ == LineState::kSequence) EndSequenceLine(batch);
  if (state_ == LineState::kHeaderBlank || state_ == LineState::kHeaderName || state_ == LineState::kHeaderRest) {
    EndHeaderLine();
    if (every_header_) StartRecord(batch);  // a last header without its newline
  }
  CloseRecord(batch);
  entry_start_ = RecordBatch::kNoEntry;  // a record of the next input has no header here
  state_ = LineState::kLead;
  lead_ = InputLead();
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
  if (entry_start_ != RecordBatch::kNoEntry) {
    // The newline goes where the text's last line had one, or past the end
    // of the input, whose last line had none.
    batch.arena.Push('\n');
    record.entry_offset = entry_start_;
    entry_start_ = RecordBatch::kNoEntry;
  }
  batch.records.push_back(record);
}

void FastaParser::EndSequenceLine(RecordBatch& batch) {
  size_t size = batch.arena.size();
  while (size > line_start_ && batch.arena.data()[size - 1] == '\r') --size;
  batch.arena.Truncate(size);
}
