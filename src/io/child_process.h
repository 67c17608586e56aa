// A move-only owner of a child process, so that none outlives its run.
#pragma once

#include <sys/types.h>

// What to do with a child that is still running when its owner goes away
// without having waited for it.
enum class IfAbandoned {
  kKill,    // a decompressor whose output nobody reads any more
  kFinish,  // a compressor completing its file: wait for it
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child to kill if abandoned is also one that KillDecompressors() ends.
  ChildProcess(pid_t pid, IfAbandoned abandon);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child as its IfAbandoned says, and reaps it: never leaves a zombie.
  ~ChildProcess() { Abandon(); }

  bool IsRunning() const { return pid_ > 0; }
  // Waits for the child and tells whether it exited with status 0.
  bool WaitSucceeded();
  // Waits for the child and returns its status as waitpid gives it: -1 when
  // it was not running or could not be waited for.
  int WaitStatus();
  // What the destructor does: kill (if so chosen), then reap.
  void Abandon() noexcept;

 private:
  pid_t pid_ = -1;
  IfAbandoned abandon_ = IfAbandoned::kFinish;
};

// Kills every child still owned that is to be killed if abandoned (the
// decompressors), from any thread, without memory or locks: for a process
// about to die at once, which must leave none of them blocked on an input.
void KillDecompressors() noexcept;
