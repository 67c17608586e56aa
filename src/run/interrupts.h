// Ctrl-C and its kin during a run: the first SIGINT, SIGTERM or SIGHUP stops
// the run as a failure would (the records accepted so far are written out,
// the outputs closed as valid files, the decompressors ended) and the
// process then exits with 128 plus the signal's number; a second one ends
// the process at once, after ending the decompressors.
#pragma once

#include <thread>
#include <utility>
#include <vector>

#include "base/stop_signal.h"

class InterruptWatcher {
 public:
  // Blocks the signals in this thread, so in every thread started after it,
  // and takes them in a thread of its own. Make it before any other thread.
  explicit InterruptWatcher(StopSignal& stop);
  // Unblocks the signals again; one that arrived meanwhile is left pending
  // and acts as it would have.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void Watch();

  StopSignal& stop_;
  std::vector<std::pair<int, VemoFailure>> failures_;  // by signal number
  int signals_fd_ = -1;
  int quit_fd_ = -1;
  std::thread thread_;
};
