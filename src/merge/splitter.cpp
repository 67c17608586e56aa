#include "merge/splitter.h"

#include <cstring>
#include <new>
#include <vector>

#include "fasta/fastq_parser.h"
#include "fasta/input_lead.h"

namespace {

// The offset of the last header line that starts in piece[from, end), or
// `last` if none does. Offset 0 is where the piece starts, never a cut. It
// looks backwards from the end, so that a block of many short records costs
// a look at its last one only.
size_t LastHeaderStart(std::string_view piece, size_t from, size_t last) {
  const char* bytes = piece.data();
  size_t low = from > 0 ? from : 1;
  for (size_t end = piece.size(); end > low;) {
    const void* mark = ::memrchr(bytes + low, '>', end - low);
    if (mark == nullptr) break;
    size_t at = static_cast<const char*>(mark) - bytes;
    if (bytes[at - 1] == '\n') return at;
    end = at;
  }
  return last;
}

// Drops the bytes after each NUL byte of a line, up to its newline, from
// the piece's bytes at `from` on, keeping the NUL: the parser drops them,
// and a piece that held them could hold a line of any length. `dropping`
// carries a line still being dropped from one block to the next.
void DropAfterNuls(ByteBuffer& raw, size_t start, size_t from, bool& dropping) {
  char* const begin = raw.data() + start + from;
  char* const end = raw.data() + raw.size();
  const char* p = begin;
  char* out = begin;
  for (;;) {
    if (dropping) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (newline == nullptr) break;
      dropping = false;
      p = newline;
    }
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
    const char* kept = nul != nullptr ? nul + 1 : end;
    if (out != p) std::memmove(out, p, kept - p);
    out += kept - p;
    p = kept;
    if (nul == nullptr) break;
    dropping = true;
  }
  raw.Truncate(out - raw.data());
}

void DropAfterNuls(KeyedBatch& batch, size_t from, bool& dropping) {
  DropAfterNuls(batch.raw, batch.start, from, dropping);
}

// What the splitter knows of the current input: where its first header is
// (its lead), then where it may be cut: after its FASTA header lines are
// found in the batch's bytes, or its FASTQ records by following them.
struct Cuts {
  enum class Phase {
    kLead,     // before the first header: the bytes are skipped
    kBody,     // from the first header on: the bytes go into pieces
    kRefused,  // the first line that is not blank is no header
  };
  size_t input = SIZE_MAX;
  Phase phase = Phase::kLead;
  InputLead lead;
  SequenceFormat format = SequenceFormat::kFasta;
  bool dropping = false;  // the last line is dropped after its NUL
  FastqBoundaries fastq;
  std::vector<FastqStart> starts;
  uint64_t base = 0;        // the input's offset (from its first header) of the batch's first byte
  size_t last = 0;          // the batch's offset of the last record start in it, 0 if none
  uint64_t last_line = 1;   // that record's line, for FASTQ
  uint64_t first_line = 1;  // the line of the batch's first byte, at the input's start or for FASTQ

  void StartInput(size_t index) {
    input = index;
    phase = Phase::kLead;
    lead = InputLead();
    format = SequenceFormat::kFasta;
    dropping = false;
    base = 0;
    last = 0;
    last_line = first_line = 1;
  }
  // Skips the block's bytes before the first header, and tells the format
  // by the header's mark.
  void FollowLead(InputBlock& block) {
    const char* data = block.Data();
    const char* stop = lead.Skip(data, data + block.Length());
    block.start += stop - data;
    if (!lead.Found()) return;
    first_line = last_line = lead.Line();
    if (lead.StartsWith('>') || lead.StartsWith('@')) {
      format = lead.StartsWith('@') ? SequenceFormat::kFastq : SequenceFormat::kFasta;
      fastq = FastqBoundaries(first_line);
      phase = Phase::kBody;
      return;
    }
    phase = Phase::kRefused;
  }
  // Keeps the first bytes of the refused line; the block's others go.
  void FollowRefusal(InputBlock& block) {
    lead.Keep(block.Data(), block.Data() + block.Length());
    block.start = block.bytes.size();
  }
  // The piece for the parser that reports the refusal: the refused line's
  // first bytes, as the parser would keep them had it read the input.
  void PutRefusal(KeyedBatch& batch) const {
    batch.raw.Truncate(batch.start);
    batch.raw.Append(lead.Start());
    batch.format = SequenceFormat::kFasta;
  }
  // After the piece got more bytes, from `from` to its end.
  void Scan(KeyedBatch& batch, size_t from) {
    if (format == SequenceFormat::kFasta) {
      DropAfterNuls(batch, from, dropping);
      last = LastHeaderStart(batch.Piece(), from, last);
      return;
    }
    std::string_view piece = batch.Piece();
    starts.clear();
    fastq.Feed(piece.data() + from, piece.size() - from, starts);
    for (const FastqStart& start : starts) {
      if (start.offset <= base) continue;  // the batch's own start is never a cut
      last = start.offset - base;
      last_line = start.line;
    }
  }
  // The batch was cut at `cut`: the next starts there.
  void CutAt(size_t cut) {
    base += cut;
    first_line = last_line;
    last = 0;
  }
};

// Adds the block's bytes to the batch's piece. When the piece is shorter
// than the block and fits in the room before it, the batch takes the
// block's buffer instead of copying its bytes, and leaves its own in the
// block: either way at most the block's length is copied.
void AddBlock(ByteBuffer& raw, size_t& start, InputBlock& block) {
  std::string_view piece(raw.data() + start, raw.size() - start);
  if (piece.size() > block.start || piece.size() > block.Length()) {
    raw.Append(block.Data(), block.Length());
    return;
  }
  size_t moved = block.start - piece.size();
  if (!piece.empty()) std::memcpy(block.bytes.data() + moved, piece.data(), piece.size());
  std::swap(raw, block.bytes);
  start = moved;
}

void AddBlock(KeyedBatch& batch, InputBlock& block) { AddBlock(batch.raw, batch.start, block); }

// Hands `filled` on with the piece's first `cut` bytes and returns the next
// batch, which starts with the rest; null once the run has stopped.
KeyedBatch* CutAt(BatchPipeline& pipeline, KeyedBatch* filled, size_t cut) {
  KeyedBatch* next = pipeline.Acquire();
  if (next == nullptr) return nullptr;
  std::string_view rest = filled->Piece().substr(cut);
  next->raw.Append(rest.data(), rest.size());
  next->input = filled->input;
  filled->raw.Truncate(filled->start + cut);
  pipeline.Submit(filled);
  return next;
}

}  // namespace

void SplitInputs(InputReader& reader, BatchPipeline& pipeline, MergeObserver* observer, size_t batch_bytes) {
  KeyedBatch* batch = pipeline.Acquire();
  if (batch == nullptr) return;
  Cuts cuts;
  while (InputBlock* block = reader.Next()) {
    if (observer != nullptr) observer->Read(block->input, block->Length(), block->position, block->size);
    batch->input = block->input;
    bool end = false;
    switch (block->kind) {
      case InputBlock::Kind::kBytes:
        try {
          if (block->input != cuts.input) cuts.StartInput(block->input);
          if (cuts.phase == Cuts::Phase::kLead) cuts.FollowLead(*block);
          if (cuts.phase == Cuts::Phase::kRefused) cuts.FollowRefusal(*block);
          if (cuts.phase == Cuts::Phase::kBody && block->Length() > 0) {
            size_t from = batch->Piece().size();
            AddBlock(*batch, *block);
            cuts.Scan(*batch, from);
          }
        } catch (const std::bad_alloc&) {
          batch->failure = MemoryFailure(MemoryPlace::kSequences);
        }
        break;
      case InputBlock::Kind::kEnd:
        end = true;
        break;
      case InputBlock::Kind::kFailure:
        batch->failure = block->failure;
        break;
    }
    reader.Release(block);
    batch->format = cuts.format;
    batch->first_line = cuts.first_line;
    if (batch->failure) {
      batch->raw.Truncate(batch->start + cuts.last);
      break;
    }
    // A refused input, or a malformed FASTQ one, is not read further: the
    // parser of this piece reports where and why.
    if (cuts.input == batch->input && cuts.phase == Cuts::Phase::kRefused && (end || cuts.lead.Kept())) {
      cuts.PutRefusal(*batch);
      break;
    }
    bool malformed = cuts.format == SequenceFormat::kFastq && cuts.fastq.Malformed();
    if (malformed) break;
    // A record larger than a batch makes a batch of its own.
    if (end || (batch->Piece().size() >= batch_bytes && cuts.last > 0)) {
      size_t cut = end ? batch->Piece().size() : cuts.last;
      batch = CutAt(pipeline, batch, cut);
      if (batch == nullptr) return;
      cuts.CutAt(cut);
      if (end) cuts.input = SIZE_MAX;  // the next input starts afresh
    }
  }
  pipeline.Submit(batch);
}

namespace {

// One mate's side of the pairs: its reader, what is known of its current
// input, and where the records begun in its piece start.
struct MateSide {
  InputReader* reader = nullptr;
  size_t side = 0;  // 0 for mate 1, 1 for mate 2
  Cuts cuts;
  std::vector<FastqStart> starts;  // the piece's, from its first record on
  std::vector<FastqStart> found;   // room for those of one block
  // No more of its input goes into the piece: it ended, failed, or stopped
  // at a line the parser will report.
  bool stopped = false;
  bool ended = false;  // it ended without fault
  // FASTA: the number of the line under way, and whether its first byte is
  // still to come; every header that starts a line is a record.
  uint64_t line = 1;
  bool line_start = true;

  ByteBuffer& Raw(KeyedBatch& batch) const { return side == 0 ? batch.raw : batch.mate.raw; }
  size_t& Start(KeyedBatch& batch) const { return side == 0 ? batch.start : batch.mate.start; }
  std::string_view Piece(KeyedBatch& batch) const {
    return side == 0 ? batch.Piece() : std::string_view(batch.mate.Piece());
  }
  void NextInput(size_t index) {
    cuts.StartInput(index);
    starts.clear();
    stopped = ended = false;
    line_start = true;
  }
  // Adds the start of every header among a FASTA piece's bytes [from, end)
  // (offsets in the piece), each with its line.
  void FindHeaders(std::string_view piece, size_t from) {
    const char* bytes = piece.data();
    for (size_t at = from; at < piece.size();) {
      if (line_start) {
        if (bytes[at] == '>') starts.push_back({cuts.base + at, line});
        line_start = false;
      }
      const void* newline = std::memchr(bytes + at, '\n', piece.size() - at);
      if (newline == nullptr) break;
      ++line;
      line_start = true;
      at = static_cast<const char*>(newline) - bytes + 1;
    }
  }
  // The piece's bytes before the start of its record `index`, or all of
  // them when it has no such start.
  size_t BytesBefore(size_t index) const {
    return index < starts.size() ? static_cast<size_t>(starts[index].offset - cuts.base) : SIZE_MAX;
  }
};

// Follows the block's bytes of one side into its piece; stops the side at
// a refused or FASTA start, a malformed line, a failure or the input's end.
void FollowMate(MateSide& mate, KeyedBatch& batch, InputBlock& block, MergeObserver* observer) {
  size_t input = 2 * block.input + mate.side;
  if (observer != nullptr) observer->Read(input, block.Length(), block.position, block.size);
  Cuts& cuts = mate.cuts;
  switch (block.kind) {
    case InputBlock::Kind::kBytes:
      try {
        if (cuts.input != input) cuts.StartInput(input);
        if (cuts.phase == Cuts::Phase::kLead) {
          cuts.FollowLead(block);
          if (cuts.phase == Cuts::Phase::kBody) mate.line = cuts.first_line;
        }
        if (cuts.phase == Cuts::Phase::kRefused) {
          cuts.FollowRefusal(block);
          if (cuts.lead.Kept()) mate.stopped = true;
          return;
        }
        if (cuts.phase != Cuts::Phase::kBody || block.Length() == 0) return;
        ByteBuffer& raw = mate.Raw(batch);
        size_t& start = mate.Start(batch);
        size_t from = raw.size() - start;
        AddBlock(raw, start, block);
        if (cuts.format == SequenceFormat::kFasta) {
          DropAfterNuls(raw, start, from, cuts.dropping);
          mate.FindHeaders(mate.Piece(batch), from);
          return;
        }
        mate.found.clear();
        cuts.fastq.Feed(raw.data() + start + from, raw.size() - start - from, mate.found);
        mate.starts.insert(mate.starts.end(), mate.found.begin(), mate.found.end());
        if (cuts.fastq.Malformed()) mate.stopped = true;
      } catch (const std::bad_alloc&) {
        batch.failure = MemoryFailure(MemoryPlace::kSequences);
        mate.stopped = true;
      }
      return;
    case InputBlock::Kind::kEnd:
      if (cuts.input != input) cuts.StartInput(input);  // an empty input
      mate.stopped = mate.ended = true;
      return;
    case InputBlock::Kind::kFailure:
      batch.failure = block.failure;
      mate.stopped = true;
      return;
  }
}

// The side to read next: the one that has begun fewer records, so that the
// two pieces hold about as many; none once neither needs more. A side that
// stopped needs nothing; the other needs one record beyond every record the
// stopped one has begun, so that the pairs before are whole and a mate
// missing shows.
MateSide* NextToRead(MateSide* sides) {
  MateSide& a = sides[0];
  MateSide& b = sides[1];
  if (a.stopped && b.stopped) return nullptr;
  if (a.stopped) return b.starts.size() > a.starts.size() + 1 ? nullptr : &b;
  if (b.stopped) return a.starts.size() > b.starts.size() + 1 ? nullptr : &a;
  return b.starts.size() < a.starts.size() ? &b : &a;
}

// The header lines of a FASTA mate's records before its record `index`.
void NoteHeaderLines(KeyedBatch& batch, const MateSide& mate, size_t index) {
  if (mate.cuts.format != SequenceFormat::kFasta) return;
  std::vector<uint64_t>& lines = batch.header_lines[mate.side];
  for (size_t i = 0; i < std::min(index, mate.starts.size()); ++i) lines.push_back(mate.starts[i].line);
}

// Cuts both pieces before their record `index` (each whole when it has no
// such start), hands the batch on and returns the next, which starts with
// the rest of both; null once the run has stopped.
KeyedBatch* CutPairsAt(BatchPipeline& pipeline, KeyedBatch* filled, MateSide* sides, size_t index) {
  KeyedBatch* next = pipeline.Acquire();
  if (next == nullptr) return nullptr;
  next->input = filled->input;
  for (size_t s = 0; s < 2; ++s) {
    MateSide& mate = sides[s];
    std::string_view piece = mate.Piece(*filled);
    size_t cut = std::min(mate.BytesBefore(index), piece.size());
    std::string_view rest = piece.substr(cut);
    mate.Raw(*next).Append(rest.data(), rest.size());
    mate.Raw(*filled).Truncate(mate.Start(*filled) + cut);
    uint64_t first_line = mate.starts.empty() ? mate.cuts.first_line : mate.starts.front().line;
    (s == 0 ? filled->first_line : filled->mate.first_line) = first_line;
    (s == 0 ? filled->format : filled->mate.format) = mate.cuts.format;
    NoteHeaderLines(*filled, mate, index);
    if (index < mate.starts.size()) {
      mate.cuts.base = mate.starts[index].offset;
      mate.starts.erase(mate.starts.begin(), mate.starts.begin() + static_cast<ptrdiff_t>(index));
    } else {
      mate.cuts.base += piece.size();
      mate.starts.clear();
    }
  }
  pipeline.Submit(filled);
  return next;
}

}  // namespace

void SplitPairs(InputReader& first, InputReader& second, size_t pairs, BatchPipeline& pipeline, MergeObserver* observer,
                size_t batch_bytes) {
  KeyedBatch* batch = pipeline.Acquire();
  if (batch == nullptr) return;
  MateSide sides[2];
  sides[0].reader = &first;
  sides[1].reader = &second;
  sides[1].side = 1;
  for (size_t pair = 0; pair < pairs; ++pair) {
    for (MateSide& mate : sides) mate.NextInput(2 * pair + mate.side);
    batch->input = 2 * pair;
    while (MateSide* mate = NextToRead(sides)) {
      InputBlock* block = mate->reader->Next();
      if (block == nullptr) {  // the run stopped
        pipeline.Submit(batch);
        return;
      }
      FollowMate(*mate, *batch, *block, observer);
      mate->reader->Release(block);
      size_t whole = std::min(sides[0].starts.size(), sides[1].starts.size());
      if (!sides[0].stopped && !sides[1].stopped && whole >= 2 &&
          batch->Piece().size() + batch->mate.Piece().size() >= batch_bytes) {
        batch = CutPairsAt(pipeline, batch, sides, whole - 1);
        if (batch == nullptr) return;
      }
    }
    bool clean = sides[0].ended && sides[1].ended && !batch->failure;
    for (MateSide& mate : sides) {
      batch->ends_input[mate.side] = mate.ended;
      if (mate.cuts.phase == Cuts::Phase::kRefused) {
        // The refused line's first bytes, for the parser to report.
        ByteBuffer& raw = mate.Raw(*batch);
        raw.Truncate(mate.Start(*batch));
        raw.Append(mate.cuts.lead.Start());
        mate.starts.clear();
        clean = false;
      }
      bool partial = !mate.ended && !mate.starts.empty() && mate.cuts.phase == Cuts::Phase::kBody &&
                     !(mate.cuts.format == SequenceFormat::kFastq && mate.cuts.fastq.Malformed());
      if (partial) {
        // A side read on, or one that failed: what follows its last start
        // may be a record cut short.
        mate.Raw(*batch).Truncate(mate.Start(*batch) + mate.BytesBefore(mate.starts.size() - 1));
        mate.starts.pop_back();
      }
      if (mate.cuts.format == SequenceFormat::kFastq && mate.cuts.fastq.Malformed()) clean = false;
    }
    if (!clean || sides[0].starts.size() != sides[1].starts.size()) {
      // The key stage finds what ends the run in what the pieces hold.
      for (MateSide& mate : sides) {
        (mate.side == 0 ? batch->first_line : batch->mate.first_line) =
            mate.starts.empty() ? mate.cuts.first_line : mate.starts.front().line;
        (mate.side == 0 ? batch->format : batch->mate.format) =
            mate.cuts.phase == Cuts::Phase::kRefused ? SequenceFormat::kFasta : mate.cuts.format;
        if (mate.cuts.phase != Cuts::Phase::kRefused) NoteHeaderLines(*batch, mate, SIZE_MAX);
      }
      pipeline.Submit(batch);
      return;
    }
    batch = CutPairsAt(pipeline, batch, sides, SIZE_MAX);
    if (batch == nullptr) return;
  }
  pipeline.Submit(batch);
}
