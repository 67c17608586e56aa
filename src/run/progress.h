// Progress of a run on a terminal: one line redrawn in place a few times a
// second once the run has lasted a second, then one summary line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "merge/merge_observer.h"

class Progress : public MergeObserver {
 public:
  // Draws nothing unless `enabled` (standard error is a terminal).
  Progress(bool enabled, const std::vector<std::string>& labels, size_t first_counted);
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
  size_t first_counted_;  // inputs before it are known files
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  size_t input_ = 0;
  double input_start_ = 0;    // when the current input began, in seconds
  uint64_t bytes_ = 0;        // decompressed bytes of all inputs
  uint64_t input_bytes_ = 0;  // decompressed bytes of the current input
  std::atomic<size_t> read_{0}, written_{0}, dropped_{0};
};
