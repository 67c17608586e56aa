// Reads large blocks of a regular file in stretches at once, all but the
// first on helper threads. On a run with many workers and short records, the one
// thread that reads spends most of its time in the kernel's copy of the
// file's cached pages, and the rest of the run waits on it. The helpers
// serve every input of a run, since they are read one after the other:
// threads started and ended for each of many files would cost more than
// they save.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "base/closable_queue.h"

class StretchReader {
 public:
  // Reads in `helpers` + 1 stretches. Throws std::system_error when a
  // thread cannot be started.
  explicit StretchReader(size_t helpers);
  ~StretchReader();
  StretchReader(const StretchReader&) = delete;
  StretchReader& operator=(const StretchReader&) = delete;

  // Like pread() of `fd`: up to `length` bytes at `offset`, fewer only at
  // the end of the file; -1 on a read error, with errno telling which. From
  // one thread at a time.
  ssize_t ReadAt(int fd, char* buffer, size_t length, off_t offset);

  // Reads shorter than this are made whole: stretches of them would save
  // less than the hand-off to a helper costs.
  static constexpr size_t kStretchedFrom = size_t{256} << 10;

 private:
  struct Stretch {
    int fd;
    char* buffer;
    size_t length;
    off_t offset;
  };
  struct Outcome {
    ssize_t got;
    int error;  // errno, when `got` is -1
  };
  struct Helper {
    ClosableQueue<Stretch> asked{1};
    ClosableQueue<Outcome> done{1};
    std::thread thread;
  };
  static void HelpLoop(Helper& helper);
  void EndHelpers() noexcept;

  std::vector<std::unique_ptr<Helper>> helpers_;
};
