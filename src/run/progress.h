// Progress of a run on a terminal: one line redrawn in place a few times a
// second once the run has lasted a second, then one summary line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/merge_observer.h"

// `text` as a terminal may show it: control bytes (below 0x20, 0x7f), the C1
// controls U+0080 to U+009F, the marks that reorder text (U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and bytes that are no UTF-8 are
// written as escapes (\e, \t, \n, \r, else \xHH for each byte), and a
// backslash as \\, so no name can move the cursor, set a title or clear the
// screen.
std::string TerminalText(std::string_view text);

// What one progress line tells.
struct ProgressState {
  size_t input = 0;  // from 0
  size_t inputs = 0;
  std::string_view label;
  bool known = false;     // a known file
  uint64_t position = 0;  // how far into the input
  int64_t size = -1;      // its size, -1 if unknown
  double run_done = -1;   // the share of all inputs' bytes read, -1 if unknown
  double seconds_left = -1;
  size_t records = 0, written = 0, dropped = 0;
  double bytes_per_second = 0;
};

// The line for `state`, no wider than `columns` - 1 so that it never wraps
// (a line that fills the last column wraps on some terminals). The name is
// shortened in its middle first (to 20 columns at least), then the rate, the
// written and dropped counts, the position and the record count are left
// out, in that order; then "vemo: " goes and the name may shrink to 8
// columns to keep the estimate; a terminal narrower still gets the line cut.
std::string ProgressLine(const ProgressState& state, size_t columns);

// The line the first interrupt shows on a terminal: the outputs still being
// finished (at least one), no wider than `columns` - 1. As many names as
// fit, then "and N more"; a single name left is shortened in its middle (to
// 8 columns at least); names are escaped as TerminalText() does.
std::string FinishingLine(const std::vector<std::string>& outputs, size_t columns);

// The width of the terminal on standard error, or 80 when it does not say.
size_t TerminalColumns();

// The share of all inputs' bytes read when input `input` is at `position`,
// from the size of each input; -1 if one is unknown.
double RunDone(const std::vector<int64_t>& sizes, size_t input, uint64_t position);

// The size of each regular file in `paths`, -1 for the others (pipes,
// devices, missing files).
std::vector<int64_t> FileSizes(const std::vector<std::string>& paths);

class Progress : public MergeObserver {
 public:
  // Draws nothing unless `enabled` (standard error is a terminal). `sizes`,
  // one per input if given, let the estimate cover the whole run.
  Progress(bool enabled, const std::vector<std::string>& labels, size_t first_counted, std::vector<int64_t> sizes = {});
  // Clears a progress line still standing, so a message starts on a clean line.
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Read(size_t input, size_t bytes, uint64_t position, int64_t size) override;
  void Count(size_t input, const RecordCounts& counts) override {
    if (input < first_counted_) return;
    read_.fetch_add(counts.read, std::memory_order_relaxed);
    written_.fetch_add(counts.kept, std::memory_order_relaxed);
    dropped_.fetch_add(counts.duplicate + counts.known, std::memory_order_relaxed);
  }
  // Replaces the progress line by the summary of a complete run.
  void Summarize();

 private:
  void Draw(const std::string& line);
  double Seconds() const;

  bool enabled_;
  const std::vector<std::string>& labels_;
  size_t first_counted_;        // inputs before it are known files
  std::vector<int64_t> sizes_;  // of each input, -1 if unknown
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  size_t input_ = 0;
  uint64_t bytes_ = 0;        // decompressed bytes of all inputs
  uint64_t input_bytes_ = 0;  // decompressed bytes of the current input
  std::atomic<size_t> read_{0}, written_{0}, dropped_{0};
};
