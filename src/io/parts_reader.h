// Reads large blocks of a regular file in two halves at once, the second on
// a helper thread. On a run with many workers and short records, the one
// thread that reads spends most of its time in the kernel's copy of the
// file's cached pages, and the rest of the run waits on it. One helper
// serves every input of a run, since they are read one after the other:
// a thread started and ended for each of many files would cost more than
// it saves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <thread>

#include "base/closable_queue.h"

class HalvesReader {
 public:
  // Throws std::system_error when no thread can be started.
  HalvesReader();
  ~HalvesReader();
  HalvesReader(const HalvesReader&) = delete;
  HalvesReader& operator=(const HalvesReader&) = delete;

  // Like pread() of `fd`: up to `length` bytes at `offset`, fewer only at
  // the end of the file; -1 on a read error, with errno telling which. From
  // one thread at a time.
  ssize_t ReadAt(int fd, char* buffer, size_t length, off_t offset);

  // Reads shorter than this are made whole: halving them would save less
  // than the hand-off to the helper costs.
  static constexpr size_t kHalvedFrom = size_t{256} << 10;

 private:
  struct Half {
    int fd;
    char* buffer;
    size_t length;
    off_t offset;
  };
  struct Outcome {
    ssize_t got;
    int error;  // errno, when `got` is -1
  };
  void HelpLoop();

  ClosableQueue<Half> asked_{1};
  ClosableQueue<Outcome> done_{1};
  std::thread helper_;
};
