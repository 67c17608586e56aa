// What a merge tells about its progress as it goes (a terminal display,
// a summary), from its threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// What became of the records of one batch.
struct RecordCounts {
  size_t read = 0;  // every record, those of other shards included
  size_t kept = 0;
  size_t duplicate = 0;
  size_t known = 0;
};

class MergeObserver {
 public:
  virtual ~MergeObserver() = default;
  // From the splitting thread, once per block: `input` has delivered
  // `bytes` more, and reading is at `position` of a file of `size` (-1:
  // unknown).
  virtual void Read(size_t input, size_t bytes, uint64_t position, int64_t size) = 0;
  // From the emitting thread, once per batch of `input` (for a known file,
  // only `read`).
  virtual void Count(size_t input, const RecordCounts& counts) = 0;
};

// Sends each report to every observer given.
class Observers : public MergeObserver {
 public:
  explicit Observers(std::vector<MergeObserver*> observers) : observers_(std::move(observers)) {}
  void Read(size_t input, size_t bytes, uint64_t position, int64_t size) override {
    for (MergeObserver* o : observers_) o->Read(input, bytes, position, size);
  }
  void Count(size_t input, const RecordCounts& counts) override {
    for (MergeObserver* o : observers_) o->Count(input, counts);
  }

 private:
  std::vector<MergeObserver*> observers_;
};
