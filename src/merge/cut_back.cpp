#include "merge/cut_back.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Whole records (of an output) or kept lines (of a table) that a file
// holds, and where the last whole one ends.
struct Held {
  uint64_t records = 0;
  uint64_t end = 0;
};

constexpr uint64_t kAll = UINT64_MAX;

// The last mark whose `field` is within `length` and whose output holds at
// most `records`; every field grows from mark to mark. The first mark must
// be within them.
const RecordMark& LastMarkWithin(const std::vector<RecordMark>& marks, uint64_t RecordMark::*field, uint64_t length,
                                 uint64_t records) {
  auto after = std::partition_point(marks.begin(), marks.end(), [&](const RecordMark& mark) {
    return mark.*field <= length && mark.kept <= records;
  });
  return *(after - 1);
}

// Reads `sink` back from `from` up to `limit`, handing each piece and where
// it starts to `take` until it returns false.
template <class Take>
void ScanBack(ByteSink& sink, uint64_t from, uint64_t limit, Take take) {
  std::unique_ptr<ByteSource> source = sink.ReadBack(from);
  if (!source) return;
  constexpr size_t kPieceBytes = size_t{1} << 16;
  std::unique_ptr<char[]> piece(new char[kPieceBytes]);
  for (uint64_t at = from; at < limit;) {
    size_t got = source->Read(piece.get(), static_cast<size_t>(std::min<uint64_t>(kPieceBytes, limit - at)));
    if (got == 0 || !take(std::string_view(piece.get(), got), at)) return;
    at += got;
  }
}

// The whole records of an output from `from`, where one starts, up to
// `limit`: `lines_per_record` lines each, up to `wanted` of them.
Held ScanOutput(ByteSink& output, int lines_per_record, uint64_t from, uint64_t limit, uint64_t wanted) {
  Held held{0, from};
  if (wanted == 0) return held;
  int lines = 0;  // of the record under way
  ScanBack(output, from, limit, [&](std::string_view piece, uint64_t at) {
    for (size_t i = 0; i < piece.size();) {
      const void* newline = std::memchr(piece.data() + i, '\n', piece.size() - i);
      if (newline == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(newline) - piece.data()) + 1;
      if (++lines < lines_per_record) continue;
      lines = 0;
      held.end = at + i;
      if (++held.records == wanted) return false;
    }
    return true;
  });
  return held;
}

// The whole lines of a table from `from`, where one starts, up to `limit`,
// stopping before the line of the kept record after the first `wanted`;
// counts the kept ones.
Held ScanTable(ByteSink& table, uint64_t from, uint64_t limit, uint64_t wanted) {
  Held held{0, from};
  size_t tabs = 0;
  std::string status;  // the line's fifth field, as far as it can be "kept"
  ScanBack(table, from, limit, [&](std::string_view piece, uint64_t at) {
    for (size_t i = 0; i < piece.size(); ++i) {
      char c = piece[i];
      if (c == '\t') {
        ++tabs;
      } else if (c == '\n') {
        if (tabs >= 4 && status == "kept") {
          if (held.records == wanted) return false;
          ++held.records;
        }
        held.end = at + i + 1;
        tabs = 0;
        status.clear();
      } else if (tabs == 4 && status.size() <= 4) {
        status.push_back(c);
      }
    }
    return true;
  });
  return held;
}

Held OutputHeld(const WrittenPair& pair, uint64_t length, uint64_t wanted) {
  const RecordMark& mark = LastMarkWithin(*pair.marks, &RecordMark::output, length, wanted);
  Held held{mark.kept, mark.output};
  if (held.end < length && held.records < wanted) {
    Held more = ScanOutput(*pair.output, pair.lines_per_record, mark.output, length, wanted - mark.kept);
    held = {mark.kept + more.records, more.end};
  }
  return held;
}

Held TableHeld(const WrittenPair& pair, uint64_t length, uint64_t wanted) {
  if (length < pair.marks->front().table) return {};  // not even its header
  const RecordMark& mark = LastMarkWithin(*pair.marks, &RecordMark::table, length, wanted);
  Held more = ScanTable(*pair.table, mark.table, length, wanted - mark.kept);
  return {mark.kept + more.records, more.end};
}

}  // namespace

void CutBackPair(const WrittenPair& pair, const WrittenPair* mate) noexcept {
  try {
    uint64_t output_held = pair.output_held, table_held = pair.table_held;
    uint64_t mate_held = mate != nullptr ? mate->output_held : 0;
    bool cut_output = pair.output->CanCut(), cut_table = pair.table != nullptr && pair.table->CanCut();
    bool cut_mate = mate != nullptr && mate->output->CanCut();
    // A cut that cannot write its file's end leaves it shorter, and the
    // others are cut again to match.
    for (int round = 0; round < 4; ++round) {
      Held output = OutputHeld(pair, output_held, kAll);
      uint64_t common = output.records;
      Held table, mate_output;
      if (pair.table != nullptr) {
        table = TableHeld(pair, table_held, kAll);
        common = std::min(common, table.records);
      }
      if (mate != nullptr) {
        mate_output = OutputHeld(*mate, mate_held, kAll);
        common = std::min(common, mate_output.records);
      }
      uint64_t output_end =
          common < output.records && cut_output ? OutputHeld(pair, output_held, common).end : output.end;
      uint64_t table_end = 0, mate_end = 0;
      if (pair.table != nullptr)
        table_end = common < table.records && cut_table ? TableHeld(pair, table_held, common).end : table.end;
      if (mate != nullptr)
        mate_end =
            common < mate_output.records && cut_mate ? OutputHeld(*mate, mate_held, common).end : mate_output.end;
      bool again = false;
      if (cut_output) {
        output_held = pair.output->CutTo(output_end);
        again = output_held < output_end;
      }
      if (cut_table) {
        table_held = pair.table->CutTo(table_end);
        again = again || table_held < table_end;
      }
      if (cut_mate) {
        mate_held = mate->output->CutTo(mate_end);
        again = again || mate_held < mate_end;
      }
      if (!again) return;
    }
  } catch (...) {
    // Without memory to read the files back, they stay as they are.
  }
}
