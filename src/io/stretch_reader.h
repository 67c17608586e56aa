// Reads large blocks of a regular file in stretches at once, all but the
// first on the run's shared threads. On a run with many workers and short
// records, the one thread that reads spends most of its time in the
// kernel's copy of the file's cached pages, and the rest of the run waits
// on it. One reader serves every input of a run, since they are read one
// after the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "base/worker_pool.h"

class StretchReader {
 public:
  // Reads in `helpers` + 1 stretches, the others on the threads of `pool`,
  // which must outlive it.
  StretchReader(WorkerPool& pool, size_t helpers);
  ~StretchReader();
  StretchReader(const StretchReader&) = delete;
  StretchReader& operator=(const StretchReader&) = delete;

  // Like pread() of `fd`: up to `length` bytes at `offset`, fewer only at
  // the end of the file; -1 on a read error, with errno telling which. From
  // one thread at a time.
  ssize_t ReadAt(int fd, char* buffer, size_t length, off_t offset);

  // Reads shorter than this are made whole: stretches of them would save
  // less than the hand-off to a thread costs.
  static constexpr size_t kStretchedFrom = size_t{256} << 10;

 private:
  class StretchJob;

  WorkerPool& pool_;
  std::vector<std::unique_ptr<StretchJob>> jobs_;
};
