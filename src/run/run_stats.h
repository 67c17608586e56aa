// The summary of a run for batch jobs (--stats): what each input gave and
// what became of its records, written as one JSON object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "merge/merge_observer.h"
#include "run/run.h"

class RunStats : public MergeObserver {
 public:
  // `paths` are the known files, then the inputs, as the merge reads them.
  RunStats(const std::vector<std::string>& paths, size_t known_files);

  // Each from one thread; read once the merge has returned.
  void Read(size_t input, size_t bytes, uint64_t position, int64_t size) override;
  void Count(size_t input, const RecordCounts& counts) override;

  // The JSON object, with the options in force and the time since this was
  // made.
  std::string Json(const RunOptions& options) const;

 private:
  struct Input {
    RecordCounts counts;
    uint64_t bytes = 0;  // decompressed bytes read
  };
  const std::vector<std::string>& paths_;
  size_t known_files_;
  std::vector<Input> inputs_;
  std::chrono::steady_clock::time_point start_;
};
