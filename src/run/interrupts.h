// Ctrl-C and its kin during a run: the first SIGINT, SIGTERM or SIGHUP stops
// the run as a failure would (the records accepted so far are written out,
// the outputs closed as valid files, the decompressors ended) and the
// process then exits with 128 plus the signal's number. On a terminal it
// says at once which outputs are still being finished. A second one ends
// every child (compressors too, their files left incomplete), says which
// outputs it abandoned and ends the process at once. A signal ignored when
// the process started (nohup, a background job) stays ignored.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>
#include <vector>

#include "base/stop_signal.h"

class InterruptWatcher {
 public:
  // Blocks the signals not ignored at start in this thread, so in every
  // thread started after it, and takes them in a thread of its own. Make it
  // before any other thread.
  explicit InterruptWatcher(StopSignal& stop);
  // Unblocks those signals again (unless they were blocked at start); one
  // that arrived meanwhile is left pending and acts as it would have.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void Watch();
  // The first signal: the run stops; a terminal is told what is finished.
  void Stop(int signal);
  // The second: every child ended, the outputs abandoned, the process gone.
  [[noreturn]] void DieOf(int signal);

  StopSignal& stop_;
  bool terminal_;  // standard error is a terminal
  sigset_t watched_;
  std::vector<std::pair<int, VemoFailure>> failures_;  // by signal number
  int signals_fd_ = -1;
  int quit_fd_ = -1;
  std::thread thread_;
};
